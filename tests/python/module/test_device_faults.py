"""The module when the device or the controller fails: an unplugged cable, a controller that
stops reading. Nothing may crash, hang or spin; every call keeps returning."""

from __future__ import annotations

import resource
import time
from datetime import timedelta

import numpy as np

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from conftest import wait_until
from controller import DEADLINE

ZEROS = np.zeros(6, dtype=np.float32)
KP = np.full(6, 20.0, dtype=np.float32)
KD = np.full(6, 1.0, dtype=np.float32)
# Generous: each bound only tells "returned" from "stuck" on a busy machine.
AT_ONCE = 0.5


def connected_arm(sim) -> tavrin_usb.Arm:
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    config.session_timeout_ms = timedelta(milliseconds=100)
    config.max_retries = 2
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    return arm


def stream_for(arm: tavrin_usb.Arm, seconds: float) -> float:
    """Streams MIT set-points at about 1 kHz; returns the slowest call, in seconds."""
    slowest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
        slowest = max(slowest, time.monotonic() - start)
        time.sleep(0.001)
    return slowest


def process_cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(call, *args, **kwargs) -> tuple[object, float]:
    start = time.monotonic()
    result = call(*args, **kwargs)
    return result, time.monotonic() - start


def test_unplugged_mid_stream_then_plugged_back_in(simulator):
    first = simulator()
    arm = connected_arm(first)
    stream_for(arm, 0.3)
    first.kill()
    unplugged = time.monotonic()
    assert stream_for(arm, 0.2) < AT_ONCE
    wait_until(lambda: not arm.is_connected())
    assert time.monotonic() - unplugged < 3.0

    # With the device gone and the caller idle, no thread of the process may keep a core busy.
    cpu_before, wall_before = process_cpu_seconds(), time.monotonic()
    time.sleep(1.0)
    busy = (process_cpu_seconds() - cpu_before) / (time.monotonic() - wall_before)
    assert busy < 0.2, f"{busy:.0%} of a core while unplugged"

    assert timed(arm.home_all, timeout=0.2)[0] is False
    assert timed(arm.disconnect)[1] < AT_ONCE

    second = simulator()
    assert second.link == first.link
    assert arm.connect()
    last = arm.get_arm_status()["seq"]
    wait_until(lambda: arm.is_connected() and arm.get_arm_status()["seq"] != last)
    assert arm.home_all(timeout=2.0)


def test_controller_that_stops_reading(simulator):
    sim = simulator(stop_reading_after=0.3)
    arm = connected_arm(sim)
    # Long enough past the stop for the host's writes to back up and fill the device.
    assert stream_for(arm, 1.5) < AT_ONCE
    for call in (arm.emergency_stop, arm.get_arm_status, arm.get_gripper_status,
                 arm.is_connected):
        assert timed(call)[1] < AT_ONCE, call.__name__
    assert stream_for(arm, 0.3) < AT_ONCE

    result, took = timed(arm.clear_faults, timeout=0.3)
    assert result is False
    assert 0.3 <= took < 0.3 + AT_ONCE
    assert timed(arm.disconnect)[1] < AT_ONCE
