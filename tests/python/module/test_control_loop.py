"""Arm.control_loop against the simulator: the clock's rate, overruns counted exactly, cycles
without a fresh status while the simulator is silenced, Ctrl-C, stop(), a disconnect, the
simulator killed mid-loop with and without auto_reconnect, and the rates it refuses."""

from __future__ import annotations

import math
import os
import signal
import sys
import threading
import time

import pytest

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from conftest import wait_until
from controller import DEADLINE

SYNCS = ["clock", "telemetry"]
ARM_STATUS = 0x6001
ARM_STATUS_SIZE = 120
# Generous: only tells "ended because of the event" from "did not end" on a busy machine.
PROMPT = 5.0


@pytest.fixture
def sim_arm(simulator):
    sim = simulator()
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    yield arm, sim
    arm.disconnect()


def test_clock_loop_never_runs_ahead_of_its_clock(sim_arm):
    arm, _ = sim_arm
    loop = arm.control_loop(hz=500, sync="clock")
    start = time.monotonic()
    for _ in zip(range(250), loop):
        pass
    elapsed = time.monotonic() - start
    # 250 cycles at 500 Hz start over 249 periods: 0.498 s. A busy machine may only be slower.
    assert 0.49 <= elapsed < 2.0
    assert loop.stats()["cycles"] == 250


def test_status_age_is_the_age_of_the_status_handed_out_not_of_a_newer_one(sim_arm):
    arm, _ = sim_arm
    loop = arm.control_loop(hz=1000, sync="telemetry")
    assert loop.status_age() == float("inf")
    next(loop)
    received = arm.link_stats()["arm_status_received"]
    # Newer statuses arrive while the loop's stays where it is.
    wait_until(lambda: arm.link_stats()["arm_status_received"] > received + 20)
    newest_age = arm.link_stats()["last_arm_status_age_s"]
    assert loop.status_age() > newest_age


def test_each_cycle_yields_the_freshest_status_and_repeats_are_counted(sim_arm):
    arm, _ = sim_arm
    for sync in SYNCS:
        loop = arm.control_loop(hz=1000, sync=sync)
        seqs = [status["seq"] for _, status in zip(range(300), loop)]
        repeats = sum(1 for a, b in zip(seqs, seqs[1:]) if a == b)
        assert all(b >= a for a, b in zip(seqs, seqs[1:])), sync
        # The first cycle compares with nothing seen by this loop, so it is always fresh.
        assert loop.stats()["no_fresh_status"] == repeats, sync


def test_a_body_that_stalls_now_and_then_is_counted_exactly(sim_arm):
    arm, _ = sim_arm
    # An 80 ms stall every 10th cycle of a 20 Hz loop: six overruns of about 30 ms. The 50 ms
    # period leaves a busy machine's scheduling, and a garbage collection, far from an overrun
    # of its own.
    loop = arm.control_loop(hz=20, sync="clock")
    for cycle, _ in zip(range(60), loop):
        if cycle % 10 == 5:
            time.sleep(0.080)
    stats = loop.stats()
    assert stats["cycles"] == 60
    assert stats["overruns"] == 6
    assert 0.029 <= stats["longest_overrun_s"] < 1.0


@pytest.mark.parametrize("sync", SYNCS)
def test_cycles_of_a_silenced_simulator_count_as_without_fresh_status(sim_arm, sync):
    arm, sim = sim_arm
    loop = arm.control_loop(hz=1000, sync=sync)
    for _ in zip(range(20), loop):
        pass
    os.kill(sim.pid, signal.SIGSTOP)
    try:
        # What was already on its way arrives; then nothing does.
        wait_until(lambda: arm.link_stats()["last_arm_status_age_s"] > 0.1)
        # The statuses that came since the last cycle make the next one fresh; only the cycles
        # after it see silence.
        next(loop)
        before = loop.stats()
        for _ in zip(range(20), loop):
            pass
        after = loop.stats()
    finally:
        os.kill(sim.pid, signal.SIGCONT)
    assert after["cycles"] - before["cycles"] == 20
    assert after["no_fresh_status"] - before["no_fresh_status"] == 20


def test_ctrl_c_ends_a_waiting_loop_at_once(sim_arm):
    arm, _ = sim_arm
    loop = arm.control_loop(hz=0.1, sync="clock")
    next(loop)  # the first cycle starts at once; the next is ten seconds away
    sent = []

    def interrupt() -> None:
        time.sleep(0.2)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        next(loop)
    # About 50 ms by design; generous for a busy machine.
    assert time.monotonic() - sent[0] < 1.0
    assert loop.stats()["ended"] == "interrupted"


@pytest.mark.parametrize("end", ["stop", "disconnect"])
@pytest.mark.parametrize("sync", SYNCS)
def test_the_loop_ends_cleanly_on_stop_or_disconnect(sim_arm, sync, end):
    arm, _ = sim_arm
    loop = arm.control_loop(hz=1000, sync=sync)
    ended = threading.Event()

    def run() -> None:
        for _ in loop:
            pass
        ended.set()

    runner = threading.Thread(target=run)
    runner.start()
    wait_until(lambda: loop.stats()["cycles"] > 50)
    getattr(loop if end == "stop" else arm, end)()
    assert ended.wait(5.0)
    runner.join()
    with pytest.raises(StopIteration):
        next(loop)
    stats = loop.stats()
    assert stats["ended"] == {"stop": "stopped", "disconnect": "disconnected"}[end]
    assert stats["device_losses"] == 0 and stats["lost_wait_s"] == 0.0


RANGE_ERROR = r"hz must be a finite rate from 0\.01 to 10000 \(Hz\)"


@pytest.mark.parametrize("hz, sync, error", [
    (0, "clock", RANGE_ERROR),
    (-0.0, "telemetry", RANGE_ERROR),
    (-1, "clock", RANGE_ERROR),
    (float("nan"), "telemetry", RANGE_ERROR),
    (float("inf"), "clock", RANGE_ERROR),
    (float("-inf"), "telemetry", RANGE_ERROR),
    (sys.float_info.min * sys.float_info.epsilon, "clock", RANGE_ERROR),
    (1e-10, "clock", RANGE_ERROR),
    (math.nextafter(0.01, 0), "telemetry", RANGE_ERROR),
    (math.nextafter(10000, math.inf), "clock", RANGE_ERROR),
    (2e9, "clock", RANGE_ERROR),
    (sys.float_info.max, "telemetry", RANGE_ERROR),
    (100, "wall", "sync must be 'clock' or 'telemetry'"),
], ids=["zero", "negative-zero", "negative", "nan", "inf", "-inf", "subnormal", "1e-10",
        "below-least", "above-most", "2e9", "max", "unknown-sync"])
def test_bad_arguments_are_refused(hz, sync, error):
    with pytest.raises(ValueError, match=error):
        tavrin_usb.Arm().control_loop(hz=hz, sync=sync)


@pytest.mark.parametrize("hz", [0.01, 10000], ids=["least", "most"])
def test_the_range_ends_make_loops_that_run(sim_arm, hz):
    arm, _ = sim_arm
    loop = arm.control_loop(hz=hz, sync="clock")
    # The first cycle starts at once; at 10 kHz a few more follow.
    cycles = 1 if hz < 1 else 5
    assert len(list(zip(range(cycles), loop))) == cycles
    assert loop.stats()["cycles"] == cycles


@pytest.mark.parametrize("sync", SYNCS)
def test_status_age_stays_inf_through_cycles_before_any_status(arm, stand_in, sync):
    loop = arm.control_loop(hz=1000, sync=sync)
    for _ in zip(range(3), loop):
        assert loop.status_age() == math.inf
    stand_in.send(ARM_STATUS, bytes(ARM_STATUS_SIZE))
    end = time.monotonic() + PROMPT
    for _ in loop:
        if math.isfinite(loop.status_age()) or time.monotonic() > end:
            break
    assert 0 <= loop.status_age() < PROMPT


def run_in_thread(loop: tavrin_usb.ControlLoop) -> tuple[threading.Thread, list, dict]:
    """Iterates `loop` on a thread of its own: each status with the time it was yielded, and
    how the iteration ended ("stopped" for StopIteration, else the exception)."""
    yielded: list[tuple[float, dict]] = []
    outcome: dict[str, object] = {}

    def run() -> None:
        try:
            for status in loop:
                yielded.append((time.monotonic(), status))
            outcome["end"] = "stopped"
        except tavrin_usb.TavrinError as error:
            outcome["end"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, yielded, outcome


@pytest.mark.parametrize("raise_errors", [False, True], ids=["plain", "raise-errors"])
@pytest.mark.parametrize("sync", SYNCS)
def test_a_killed_simulator_ends_the_loop_without_auto_reconnect(simulator, sync, raise_errors):
    sim = simulator()
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    config.raise_errors = raise_errors
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    loop = arm.control_loop(hz=100, sync=sync)
    thread, _, outcome = run_in_thread(loop)
    wait_until(lambda: loop.stats()["cycles"] > 10)
    sim.kill()
    thread.join(PROMPT)
    assert not thread.is_alive()
    assert loop.stats()["ended"] == "device lost"
    assert not arm.is_connected()
    if raise_errors:
        assert isinstance(outcome["end"], tavrin_usb.NotConnected)
        assert str(sim.link) in str(outcome["end"])
    else:
        assert outcome["end"] == "stopped"
    # It stays ended, and says so again.
    with pytest.raises(tavrin_usb.NotConnected if raise_errors else StopIteration):
        next(loop)
    arm.disconnect()


@pytest.mark.parametrize("sync, hz", [("clock", 50), ("telemetry", 1000)], ids=SYNCS)
def test_with_auto_reconnect_the_loop_waits_out_the_loss_and_resumes_fresh(simulator, sync, hz):
    first = simulator()
    config = tavrin_usb.Config()
    config.device = str(first.link)
    config.auto_reconnect = True
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    loop = arm.control_loop(hz=hz, sync=sync)
    thread, yielded, outcome = run_in_thread(loop)
    wait_until(lambda: loop.stats()["cycles"] > 10)
    first.kill()
    first.link.unlink(missing_ok=True)
    wait_until(lambda: loop.stats()["device_losses"] == 1)
    away = loop.stats()
    time.sleep(1.0)  # the outage itself, not a wait for a condition
    # Nothing was yielded while the device was away: neither its last status nor the lack of one.
    assert loop.stats()["cycles"] == away["cycles"]
    restarted = time.monotonic()
    simulator()
    wait_until(lambda: len(yielded) > away["cycles"])
    last_before, resumed = yielded[away["cycles"] - 1][1], yielded[away["cycles"]]
    assert resumed[0] >= restarted
    assert resumed[1]["timestamp_us"] != last_before["timestamp_us"]
    stats = loop.stats()
    assert stats["device_losses"] == 1
    assert stats["lost_wait_s"] >= 0.9
    assert stats["ended"] is None
    assert stats["no_fresh_status"] == away["no_fresh_status"]
    loop.stop()
    thread.join(PROMPT)
    assert outcome["end"] == "stopped"
    assert loop.stats()["ended"] == "stopped"
    arm.disconnect()
