"""Arm.control_loop against the simulator: the clock's rate, overruns counted exactly, cycles
without a fresh status while the simulator is silenced, Ctrl-C, stop() and a disconnect."""

from __future__ import annotations

import os
import signal
import threading
import time

import pytest

import tavrin_usb
from conftest import wait_until

SYNCS = ["clock", "telemetry"]


@pytest.fixture
def sim_arm(simulator):
    sim = simulator()
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    wait_until(arm.is_connected)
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
    sim.process.send_signal(signal.SIGSTOP)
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
        sim.process.send_signal(signal.SIGCONT)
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


@pytest.mark.parametrize("hz, sync, error", [
    (0, "clock", "hz must be positive"),
    (-1, "clock", "hz must be positive"),
    (float("nan"), "telemetry", "hz must be positive"),
    (100, "wall", "sync must be 'clock' or 'telemetry'"),
], ids=["zero", "negative", "nan", "unknown-sync"])
def test_bad_arguments_are_refused(hz, sync, error):
    with pytest.raises(ValueError, match=error):
        tavrin_usb.Arm().control_loop(hz=hz, sync=sync)
