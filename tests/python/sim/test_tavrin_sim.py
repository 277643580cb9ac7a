"""The tavrin_sim package: Simulator and its pytest fixtures, on the build tree's tavrin-sim."""

from __future__ import annotations

import gc
import os
import signal
import stat
import sys
import time
from pathlib import Path

import pytest

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from tavrin_vocabulary.joints import positions
from conftest import wait_until
from controller import DEADLINE
from tavrin_sim import (
    Simulator,
    SimulatorError,
    SimulatorNotFoundError,
    SimulatorStartError,
    find_executable,
)


def command_line(sim: Simulator) -> list[str]:
    return Path(f"/proc/{sim.pid}/cmdline").read_bytes().decode().split("\0")[:-1]


def seen_status_frames(arm: tavrin_usb.Arm, count: int) -> None:
    start = arm.get_arm_status()["seq"]
    wait_until(lambda: arm.get_arm_status()["seq"] >= start + count)


@pytest.fixture
def connected():
    arms: list[tavrin_usb.Arm] = []

    def connect(sim: Simulator) -> tavrin_usb.Arm:
        config = tavrin_usb.Config()
        config.device = sim.device
        arm = tavrin_usb.Arm(config)
        arms.append(arm)
        assert arm.connect()
        assert wait_for_telemetry(arm, DEADLINE)
        return arm

    yield connect
    for arm in arms:
        arm.disconnect()


@pytest.mark.parametrize("options, flag", [
    (dict(rate=250.0), "--rate=250.0"),
    (dict(gripper_rate=0), "--gripper-rate=0"),
    (dict(drop=0.05), "--drop=0.05"),
    (dict(corrupt=0.001), "--corrupt=0.001"),
    (dict(delay_us=300), "--delay-us=300"),
    (dict(silent=True), "--silent"),
    (dict(stop_reading_after=30), "--stop-reading-after=30"),
    (dict(controller_requests=0.5), "--controller-requests=0.5"),
    (dict(seed=12345), "--seed=12345"),
    (dict(hand_guided=True), "--hand-guided"),
], ids=lambda value: next(iter(value)) if isinstance(value, dict) else "")
def test_each_option_reaches_the_simulator_as_its_flag(options, flag):
    # A flag the simulator did not know would end it at start with a start error.
    with Simulator(**options) as sim:
        assert sim.running
        assert command_line(sim)[1:] == [f"--link={sim.device}", flag]


def test_device_is_a_link_to_the_pty_and_stop_returns_the_counters(connected):
    with Simulator(seed=77, gripper_rate=0) as sim:
        assert os.path.realpath(sim.device) == sim.pty and sim.pty.startswith("/dev/")
        arm = connected(sim)
        seen_status_frames(arm, 50)
        assert arm.home_all(timeout=2.0)
        arm.disconnect()
        counters = sim.stop()
        assert not sim.running
        assert not os.path.lexists(sim.device), "the link outlived its simulator"
        assert counters["seed"] == 77
        assert counters["sent_ArmStatus"] >= 50
        assert counters["sent_GripperStatus"] == 0
        assert counters["received_HomeAll"] == 1 and counters["requests_answered"] == 1
        assert sim.counters() == counters
        with pytest.raises(SimulatorError, match="not running"):
            sim.stop()


def joint_travel(arm: tavrin_usb.Arm, frames: int) -> float:
    """How far the joints and the gripper moved, all told, over the next `frames` statuses."""
    first, seq = positions(arm.get_arm_status()), arm.get_arm_status()["seq"]
    wait_until(lambda: arm.get_arm_status()["seq"] >= seq + frames)
    return sum(abs(b - a) for a, b in zip(first, positions(arm.get_arm_status())))


@pytest.mark.tavrin_sim(hand_guided=True)
def test_hand_guided_arm_moves_by_itself_only_without_a_session(tavrin_sim, tavrin_arm):
    # The path's slowest joint moves about 0.1 rad/s, so 300 statuses (0.3 s) show it all.
    assert joint_travel(tavrin_arm, 300) > 0.05
    assert tavrin_arm.get_arm_status()["mode"] == 0
    assert tavrin_arm.start_session(timeout=2.0)
    wait_until(lambda: tavrin_arm.get_arm_status()["mode"] == 1)
    joint_travel(tavrin_arm, 300)  # the hold catches the arm's swing
    assert joint_travel(tavrin_arm, 300) < 1e-3, "the session did not take the arm over"
    assert tavrin_arm.stop_session(timeout=2.0)
    assert joint_travel(tavrin_arm, 300) > 0.05, "the hand did not take the arm back"


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["int", "term"])
def test_stop_with_a_signal_keeps_the_report_of_what_the_run_received(connected,
                                                                        signal_number):
    with Simulator() as sim:
        assert sim.report == ""
        arm = connected(sim)
        assert arm.clear_faults(timeout=2.0)
        arm.disconnect()
        counters = sim.stop(signal_number)
        assert counters["received_ClearFaults"] == 1
        assert "  first received: ClearFaults" in sim.report.splitlines()


def test_counters_before_any_stop_are_an_error():
    with Simulator() as sim, pytest.raises(SimulatorError, match="no counters yet"):
        sim.counters()


def test_kill_unplugs_and_restart_plugs_in_again_at_the_same_device(connected):
    with Simulator() as sim:
        device = sim.device
        arm = connected(sim)
        sim.kill()
        assert not sim.running
        wait_until(lambda: not arm.is_connected())
        assert os.path.islink(device) and not os.path.exists(device), "link should dangle"

        sim.restart()
        assert sim.running and sim.device == device
        assert os.path.realpath(device) == sim.pty
        arm.disconnect()
        assert arm.connect()
        assert wait_for_telemetry(arm, DEADLINE)
        assert arm.start_session(timeout=2.0)
        arm.disconnect()
        assert sim.stop()["received_UsbSessionStart"] == 1


def test_killed_simulators_link_does_not_name_its_freed_pty():
    # Once freed, the pty's number goes to the next pty opened anywhere on the machine, such as
    # another test's stand-in: an arm reopening the link would read the bytes meant for it.
    with Simulator() as sim:
        freed = sim.pty
        sim.kill()
        assert os.path.islink(sim.device) and not os.path.exists(sim.device)
        assert os.readlink(sim.device) != freed


def test_restart_of_a_running_simulator_stops_it_first_and_keeps_its_counters():
    with Simulator(seed=5) as sim:
        first_pid = sim.pid
        sim.restart()
        assert sim.running and sim.pid != first_pid
        assert sim.counters()["seed"] == 5


def test_default_links_live_in_their_own_folder_removed_on_close():
    with Simulator() as first, Simulator() as second:
        assert first.device != second.device
        folder = Path(first.device).parent
    assert not folder.exists()


def test_dropped_simulator_does_not_outlive_its_handle():
    sim = Simulator()
    pid, folder = sim.pid, Path(sim.device).parent
    del sim
    gc.collect()
    assert not Path(f"/proc/{pid}").exists() and not folder.exists()


def test_missing_executable_is_a_clear_error(tmp_path, monkeypatch):
    with pytest.raises(SimulatorNotFoundError, match="no executable file"):
        Simulator(executable=tmp_path / "tavrin-sim")
    # Nothing named: neither on PATH nor beside an interpreter that has none.
    monkeypatch.delenv("TAVRIN_SIM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr(sys, "executable", str(tmp_path / "python"))
    monkeypatch.setattr("sysconfig.get_path", lambda name: str(tmp_path / "scripts"))
    with pytest.raises(SimulatorNotFoundError, match="not found on PATH"):
        find_executable()


def test_simulator_on_path_is_found_without_being_named(monkeypatch):
    real = find_executable()
    monkeypatch.delenv("TAVRIN_SIM", raising=False)
    monkeypatch.setenv("PATH", str(real.parent))
    assert find_executable() == real


def test_device_that_never_appears_is_an_error_with_the_simulators_stderr(tmp_path):
    script = tmp_path / "hung-sim"
    script.write_text("#!/bin/sh\necho 'waiting for a licence server' >&2\nexec sleep 60\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    with pytest.raises(SimulatorStartError, match="no device within 0.5 s.*licence server"):
        Simulator(executable=script, start_timeout=0.5)


def test_bad_value_ends_the_simulator_at_start_with_its_message():
    with pytest.raises(SimulatorStartError, match=r"exit code 2.*--drop '1\.5'") as caught:
        Simulator(drop=1.5)
    assert "must be a fraction" in caught.value.stderr


def test_unknown_option_is_a_type_error_naming_it():
    with pytest.raises(TypeError, match="frobnicate"):
        Simulator(frobnicate=1)  # type: ignore[call-arg]


@pytest.mark.tavrin_sim(seed=4242, gripper_rate=0)
def test_fixtures_take_the_markers_options_and_connect_an_arm(tavrin_sim, tavrin_arm):
    assert tavrin_arm.is_connected()
    assert tavrin_arm.start_session(timeout=2.0)
    tavrin_arm.disconnect()
    counters = tavrin_sim.stop()
    assert counters["seed"] == 4242 and counters["sent_GripperStatus"] == 0
    assert counters["received_UsbSessionStart"] == 1


MARKED_MODULE = """
import pytest

pytestmark = pytest.mark.tavrin_sim(seed=1, gripper_rate=0, rate=250.0)


@pytest.mark.tavrin_sim(seed=2, delay_us=300)
class TestMarked:
    @pytest.mark.tavrin_sim(seed=3)
    def test_flags(self, tavrin_sim):
        with open(f"/proc/{tavrin_sim.pid}/cmdline", "rb") as cmdline:
            arguments = cmdline.read().decode().split("\\0")[1:-1]
        flags = sorted(a for a in arguments if not a.startswith("--link="))
        print("flags:", " ".join(flags))
"""


def test_closest_marker_wins_for_each_option(pytester):
    pytester.makeconftest('pytest_plugins = ["tavrin_sim.pytest_plugin"]')
    pytester.makepyfile(MARKED_MODULE)
    result = pytester.runpytest_inprocess("-s", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=1)
    # The function's seed over the class's and the module's; every other option from the one
    # marker that sets it.
    result.stdout.fnmatch_lines(["*flags: --delay-us=300 --gripper-rate=0 --rate=250.0 --seed=3"])


# A silent controller answers no request: the fixture's arm makes every attempt it is configured
# for, a tenth of a second each, before home_all gives up, well within the call's own timeout.
@pytest.mark.tavrin_sim(silent=True)
def test_fixture_arm_makes_21_attempts_of_100_ms(tavrin_sim, tavrin_arm):
    start = time.monotonic()
    assert tavrin_arm.home_all(timeout=5.0) is False
    took = time.monotonic() - start
    tavrin_arm.disconnect()
    counters = tavrin_sim.stop()
    assert counters["received_HomeAll"] == 21
    assert counters["requests_unanswered"] == 21
    assert took >= 2.1, "attempts shorter than 100 ms"


@pytest.mark.tavrin_sim(frobnicate=1)
def test_unknown_marker_option_fails_the_fixture(request):
    with pytest.raises(TypeError, match="frobnicate"):
        request.getfixturevalue("tavrin_sim")
