"""The module with auto_reconnect on, against the simulator killed mid-stream and started again
at the same link one second later, as a pulled and replugged cable does to a real device."""

from __future__ import annotations

import math
import time
from datetime import timedelta

import numpy as np
import pytest

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from conftest import wait_until
from controller import DEADLINE
from sim_report import first_received

ZEROS = np.zeros(6, dtype=np.float32)
KP = np.full(6, 20.0, dtype=np.float32)
KD = np.full(6, 1.0, dtype=np.float32)
# Generous: each bound only tells "came back" or "returned" from "stuck" on a busy machine.
BACK = 5.0
AT_ONCE = 2.0


def reconnecting_arm(link) -> tavrin_usb.Arm:
    config = tavrin_usb.Config()
    config.device = str(link)
    config.auto_reconnect = True
    # One attempt longer than any test: a request that ends early did not time out.
    config.session_timeout_ms = timedelta(seconds=60)
    config.max_retries = 0
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    return arm


def stream_for(arm: tavrin_usb.Arm, seconds: float) -> None:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
        arm.send_gripper_command(0.0, 0.0, 0.0, 1.0, 0.1)
        time.sleep(0.001)


@pytest.fixture
def outage(simulator):
    """An arm streaming to a simulator that is then killed, its link removed with it as udev
    removes a by-id name; `restart()` starts the next one at the same link a second later."""
    first = simulator()
    arm = reconnecting_arm(first.link)
    stream_for(arm, 0.3)
    assert arm.home_all(timeout=2.0)
    first.kill()
    first.link.unlink(missing_ok=True)
    wait_until(lambda: not arm.is_connected())

    def restart():
        time.sleep(1.0)  # the outage itself, not a wait for a condition
        return simulator()

    yield arm, restart
    arm.disconnect()


def received(counters: dict[str, int]) -> dict[str, int]:
    return {name: n for name, n in counters.items() if name.startswith("received_")}


def test_telemetry_resumes_without_any_call_and_nothing_old_is_sent(outage):
    arm, restart = outage
    # The last status before the loss is old, not absent.
    assert math.isfinite(arm.link_stats()["last_arm_status_age_s"])
    second = restart()
    restarted = time.monotonic()
    last_seq = arm.get_arm_status()["seq"]
    assert wait_for_telemetry(arm, BACK)
    assert time.monotonic() - restarted < BACK
    wait_until(lambda: arm.get_arm_status()["seq"] != last_seq)
    # The outage lasted a second; the age is the new connection's now.
    assert arm.link_stats()["last_arm_status_age_s"] < 1.0

    # The new controller got nothing until the caller asked for something itself.
    assert arm.home_all(timeout=2.0)
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = second.stop()
    assert received(counters) == {"received_HomeAll": 1}
    assert first_received(second.report) == "HomeAll"


def test_a_request_during_the_outage_fails_at_once_and_is_never_sent(outage):
    arm, restart = outage
    start = time.monotonic()
    assert arm.home_all(timeout=60.0) is False
    assert time.monotonic() - start < AT_ONCE
    assert all(not any(motor.values()) for motor in arm.get_motor_feedback(timeout=60.0)["motors"])
    assert time.monotonic() - start < 2 * AT_ONCE
    stream_for(arm, 0.05)

    second = restart()
    assert wait_for_telemetry(arm, BACK)
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = second.stop()
    assert received(counters) == {}


def test_an_emergency_stop_during_the_outage_is_the_first_frame_after_it(outage):
    arm, restart = outage
    stream_for(arm, 0.05)
    arm.emergency_stop()
    stream_for(arm, 0.05)

    second = restart()
    assert wait_for_telemetry(arm, BACK)
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    counters = second.stop()
    assert first_received(second.report) == "EmergencyStop"
    assert received(counters) == {"received_EmergencyStop": 1}
