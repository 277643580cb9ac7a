"""The module against the simulated controller (tavrin-sim), each test with its own process."""

from __future__ import annotations

import re
import signal
import subprocess
import sys
import time
from datetime import timedelta
from pathlib import Path
from typing import Callable, Iterator

import numpy as np
import pytest

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from conftest import wait_until
from controller import DEADLINE
from repo import REPO
from tavrin_sim import Simulator, find_executable

MIT_WITH_GRAVITY = 0x05
KP = np.array([60, 80, 60, 20, 15, 20], dtype=np.float32)
KD = np.array([3, 4, 3, 1, 0.8, 0.8], dtype=np.float32)
ZEROS = np.zeros(6, dtype=np.float32)


@pytest.fixture
def connect() -> Iterator[Callable[..., tavrin_usb.Arm]]:
    """Connects Arms to a simulator and waits for their telemetry; disconnects them after."""
    arms: list[tavrin_usb.Arm] = []

    def make(sim: Simulator, timeout_ms: int = 500, retries: int = 3) -> tavrin_usb.Arm:
        config = tavrin_usb.Config()
        config.device = str(sim.link)
        config.session_timeout_ms = timedelta(milliseconds=timeout_ms)
        config.max_retries = retries
        arm = tavrin_usb.Arm(config)
        arms.append(arm)
        assert arm.connect()
        assert wait_for_telemetry(arm, DEADLINE)
        return arm

    yield make
    for arm in arms:
        arm.disconnect()


def enabled(arm: tavrin_usb.Arm) -> list[bool]:
    return [m["enabled"] for m in arm.get_motor_feedback(timeout=2.0)["motors"]]


def status_seq(arm: tavrin_usb.Arm) -> int:
    return arm.get_arm_status()["seq"]


# Each joint's swing in the example's trajectory, in rad.
EXAMPLE_SWINGS = [0.6, 0.4, 0.5, 0.8, 0.5, 0.8]


def test_example_control_program_runs_its_whole_flow(simulator, tmp_path):
    sim = simulator()
    plot = tmp_path / "plot.png"
    result = subprocess.run(
        [sys.executable, str(REPO / "examples" / "stream_trajectory.py"),
         "--device", str(sim.link), "--duration", "2", "--plot", str(plot)],
        capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    rate = re.search(r"^commands: \d+ in [\d.]+ s = ([\d.]+) Hz", result.stdout, re.M)
    assert rate and float(rate.group(1)) > 250, result.stdout
    rows = re.findall(r"^\s+(\d)\s+([\d.]+)\s+([\d.]+)\s+-?[\d.]+\s+[\d.]+$", result.stdout, re.M)
    assert [int(joint) for joint, _, _ in rows] == list(range(6)), result.stdout
    # The arm follows each joint's swing: one that stood still would be off by 0.61 of it (the
    # rms of A·sin²). How closely is for the benchmarks and the main job: on a quiet machine
    # within 30 mrad, while a starved one delays the telemetry the error is measured against by
    # tens of milliseconds, 0.3 of the swing seen beside busy processes.
    assert all(float(rms) < 0.5 * 1000 * swing
               for (_, rms, _), swing in zip(rows, EXAMPLE_SWINGS)), result.stdout
    assert "enabled bits after emergency_stop: 0000000" in result.stdout
    assert "enabled bits after clear_faults:   1111111" in result.stdout
    assert f"plot of target against measured positions: {plot}" in result.stdout
    assert plot.read_bytes().startswith(b"\x89PNG")


def test_control_modes_example_moves_the_joints_as_commanded(simulator):
    sim = simulator()
    result = subprocess.run(
        [sys.executable, str(REPO / "examples" / "control_modes.py"), "--device", str(sim.link)],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    sections = re.split(r"^(?=position-velocity:|velocity:|hybrid:|gripper:)", result.stdout,
                        flags=re.M)[1:]
    assert [section.split(":")[0] for section in sections] == [
        "position-velocity", "velocity", "hybrid", "gripper"], result.stdout
    posvel, velocity, hybrid, gripper = sections
    # Each row: joint, commanded, measured; a joint that stood still would be off by all of it.
    for section in (posvel, velocity):
        rows = re.findall(r"^\s+\d\s+(-?[\d.]+)\s+(-?[\d.]+)", section, re.M)
        assert len(rows) == 6, section
        assert all(abs(float(measured) - float(commanded)) < 0.05 * abs(float(commanded))
                   for commanded, measured in rows), section
    assert re.search(r"to 0.80 \(measured 0.[78]\d+\), then to 0.10 \(measured 0.[01]\d+\)",
                     gripper), gripper
    assert "joints 0, 1, 2 back to zero" in hybrid


@pytest.mark.parametrize("fault", [{"drop": 0.05}, {"corrupt": 0.01}],
                         ids=["drop_5_percent", "corrupt_1_percent"])
def test_resends_carry_a_hundred_requests_through_faults(simulator, connect, fault):
    sim = simulator(**fault)
    # Short attempts and plenty of them, so the resends cover every loss in good time: with
    # 1 % of the bytes flipped, only about a quarter of the 132-byte feedback answers arrive.
    arm = connect(sim, timeout_ms=100, retries=40)
    assert arm.start_session(timeout=6.0)
    first_seq = status_seq(arm)
    for i in range(100):
        if i % 10 == 0:
            motors = arm.get_motor_feedback(timeout=6.0)["motors"]
            assert [m["joint_id"] for m in motors] == list(range(7)), f"request {i}"
        elif i % 2 == 0:
            assert arm.set_motor_control_mode(i % 6, "mit", timeout=6.0), f"request {i}"
        else:
            assert arm.clear_faults(timeout=6.0), f"request {i}"
    assert arm.is_connected()
    seq = status_seq(arm)
    assert seq > first_seq
    wait_until(lambda: status_seq(arm) > seq)
    arm.disconnect()
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = sim.stop()
    lost = (counters["frames_dropped_in"] + counters["frames_dropped_out"]
            + counters["bad_frames"] + counters["bytes_corrupted_out"])
    assert lost > 0, "the fault was never injected"


def test_silent_controller_fails_requests_after_their_timeout_and_streams_on(simulator, connect):
    sim = simulator(silent=True)
    arm = connect(sim)
    started = time.monotonic()
    assert arm.clear_faults(timeout=0.3) is False
    assert time.monotonic() - started >= 0.3
    assert arm.get_motor_feedback(timeout=0.3)["motors"][0]["enabled"] is False
    arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
    seq = status_seq(arm)
    wait_until(lambda: status_seq(arm) > seq + 50)
    assert arm.is_connected()
    arm.disconnect()
    assert sim.stop()["requests_unanswered"] >= 2


def test_emergency_stop_disables_every_motor_until_clear_faults(simulator, connect):
    arm = connect(simulator())
    assert arm.start_session(timeout=2.0)
    assert enabled(arm) == [True] * 7
    arm.emergency_stop()
    motors = arm.get_motor_feedback(timeout=2.0)["motors"]
    assert [m["enabled"] for m in motors] == [False] * 7
    assert all(m["device_status"] != 0 for m in motors)
    assert wait_until(lambda: not arm.get_arm_status()["gripper"]["enabled"])
    assert arm.clear_faults(timeout=2.0)
    motors = arm.get_motor_feedback(timeout=2.0)["motors"]
    assert [m["enabled"] for m in motors] == [True] * 7
    assert all(m["device_status"] == 0 for m in motors)


def test_mit_streaming_brings_every_joint_to_its_target(simulator, connect):
    arm = connect(simulator())
    assert arm.start_session(timeout=2.0)
    for joint in range(6):
        assert arm.set_motor_control_mode(joint, "mit", timeout=2.0)
    target = np.array([0.5, -0.4, 0.3, 0.6, -0.5, 0.8], dtype=np.float32)

    def reached() -> bool:
        arm.send_mit_command(target, ZEROS, ZEROS, KP, KD, control_mode=MIT_WITH_GRAVITY)
        return bool(np.all(np.abs(arm.get_arm_status()["q"] - target) < 0.01))

    wait_until(reached, deadline=10.0)


def test_restarted_simulator_at_the_same_link_is_found_again(simulator, connect):
    first = simulator()
    arm = connect(first)
    first.kill()
    killed = time.monotonic()
    wait_until(lambda: not arm.is_connected())
    # The liveness window is one second; the bound leaves room for a busy machine.
    assert time.monotonic() - killed < 3.0
    last_time = arm.get_arm_status()["timestamp_us"]

    second = simulator()
    assert second.link == first.link and second.device
    arm.disconnect()
    assert arm.connect()
    wait_until(lambda: arm.is_connected() and arm.get_arm_status()["timestamp_us"] > last_time)
    assert arm.start_session(timeout=2.0)


def test_controller_requests_are_acknowledged_by_the_module(simulator, connect):
    sim = simulator(controller_requests=0.05)
    arm = connect(sim)
    start = arm.get_arm_status()["timestamp_us"]
    # Half a second of the simulator's own clock: about ten requests.
    wait_until(lambda: arm.get_arm_status()["timestamp_us"] > start + 500_000)
    arm.disconnect()
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = sim.stop()
    assert counters["controller_requests_sent"] >= 5
    assert counters["controller_requests_unacknowledged"] == 0
    assert counters["controller_requests_acknowledged"] >= counters["controller_requests_sent"] - 1


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["int", "term"])
def test_simulator_ends_cleanly_on_a_signal(simulator, signal_number):
    sim = simulator()
    assert sim.link.readlink() == Path(sim.pty)
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = sim.stop(signal_number)
    assert "sent_ArmStatus" in counters
    assert not sim.link.exists() and not sim.link.is_symlink()


@pytest.mark.parametrize("arguments", [["--drop", "1.5"], ["--rate"], ["--frobnicate"]],
                         ids=["bad_value", "missing_value", "unknown_option"])
def test_bad_option_gets_a_one_line_error_and_a_failing_exit(arguments):
    result = subprocess.run([str(find_executable()), *arguments], capture_output=True,
                            text=True, timeout=10)
    assert result.returncode != 0
    assert result.stdout == ""
    assert result.stderr.startswith("tavrin-sim: ") and result.stderr.count("\n") == 1


def test_help_explains_every_option():
    result = subprocess.run([str(find_executable()), "--help"], capture_output=True, text=True,
                            timeout=10)
    assert result.returncode == 0
    options = ["--link", "--rate", "--gripper-rate", "--drop", "--corrupt", "--delay-us",
               "--silent", "--stop-reading-after", "--controller-requests", "--seed", "--help"]
    assert all(option in result.stdout for option in options)


def test_a_home_that_failed_while_disconnected_never_runs_at_the_next_connect(simulator, connect):
    sim = simulator()
    arm = connect(sim)
    assert arm.start_session(timeout=2.0)
    arm.disconnect()
    assert arm.home_all(timeout=0.2) is False
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    # Answered in order: anything still queued from before the connect would have gone first.
    assert arm.get_motor_feedback(timeout=2.0)["motors"][0]["enabled"] is True
    assert arm.get_arm_status()["mode"] != 2
    arm.disconnect()
    counters = sim.stop()
    assert counters["requests_answered"] == 2, "the home its caller was told had failed went out"
