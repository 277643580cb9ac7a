"""A user's tests of a control program, as they would write them after `pip install tavrin-usb`:
the package's pytest plugin gives each test a simulated controller (`tavrin_sim`) and an Arm
connected to it (`tavrin_arm`). scripts/test_pip_install.sh runs this file from a folder
outside the repository, against a fresh virtualenv."""

import json
import subprocess
import time

import numpy as np
import pytest


# Every test here talks over a link that loses 5 % of the frames each way.
pytestmark = pytest.mark.tavrin_sim(drop=0.05)

KP = np.array([60, 80, 60, 20, 15, 20], dtype=np.float32)
KD = np.array([3, 4, 3, 1, 0.8, 0.8], dtype=np.float32)
SWING = np.array([0.3, 0.2, -0.2, 0.4, 0.3, 0.4], dtype=np.float32)
MIT_WITH_GRAVITY = 0x05
HOMING = 2


def wait_for(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "not reached in time"
        time.sleep(0.005)


def test_control_program_streams_and_reads_feedback(tavrin_arm):
    arm = tavrin_arm
    assert arm.start_session(timeout=2.0)
    assert arm.home_all(timeout=2.0)
    wait_for(lambda: arm.get_arm_status()["mode"] != HOMING
             and np.all(np.abs(arm.get_arm_status()["q"]) < 0.02))
    for joint in range(6):
        assert arm.set_motor_control_mode(joint, "mit", timeout=2.0)

    zeros = np.zeros(6, dtype=np.float32)
    start = time.monotonic()
    sent = 0
    while (t := time.monotonic() - start) < 1.0:
        target = (SWING * np.sin(np.pi * t / 2.0) ** 2).astype(np.float32)
        arm.send_mit_command(target, zeros, zeros, KP, KD, control_mode=MIT_WITH_GRAVITY)
        sent += 1
        time.sleep(0.002)
    assert sent > 100
    # Half of the swing by the end of the second: the joints followed the stream.
    wait_for(lambda: np.all(np.abs(arm.get_arm_status()["q"]) > 0.4 * np.abs(SWING)))

    for _ in range(50):
        motors = arm.get_motor_feedback(timeout=2.0)["motors"]
        assert [m["joint_id"] for m in motors] == list(range(7))
        assert all(m["enabled"] for m in motors)
    assert arm.stop_session(timeout=2.0)
    assert arm.is_connected()


def test_link_health_under_drops(tavrin_arm):
    arm = tavrin_arm
    assert arm.start_session(timeout=2.0)
    # About one request in ten loses its request or its answer: a hundred make resends certain.
    for _ in range(100):
        assert len(arm.get_motor_feedback(timeout=2.0)["motors"]) == 7
    stats = arm.link_stats()
    assert stats["resends"] > 0
    assert stats["requests_timed_out"] == 0


def test_the_live_monitor_command_is_installed_with_what_it_draws_with():
    # --help imports the screen library, which the package depends on.
    result = subprocess.run(["tavrin-monitor", "--help"], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert "--recording" in result.stdout


def test_the_doctor_finds_the_lossy_link_of_the_installed_simulator(tavrin_sim):
    result = subprocess.run(["tavrin-doctor", "--json", tavrin_sim.device], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 1, result.stdout + result.stderr
    link = {check["name"]: check for check in json.loads(result.stdout)["checks"]}["link"]
    assert link["status"] == "problem"
    assert "status gaps" in link["finding"]
