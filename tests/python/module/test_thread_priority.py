"""Scheduling of the arm's I/O thread and worker, read back from the kernel."""

from __future__ import annotations

import os
import resource
import shutil
import subprocess
import sys
import textwrap

import pytest

import tavrin_usb
from conftest import make_config, wait_until
from controller import DEADLINE

THREADS = ("tavrin-io", "tavrin-worker")


def arm_threads() -> dict[int, str]:
    """Thread id to name for every arm thread of this process."""
    found = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as comm:
                name = comm.read().strip()
        except FileNotFoundError:
            continue
        if name in THREADS:
            found[int(tid)] = name
    return found


def connected_threads(arm: tavrin_usb.Arm) -> dict[str, int]:
    """Connects `arm` and returns its two threads by name (other tests' arms may live on)."""
    before = arm_threads()
    assert arm.connect()
    started = {name: tid for tid, name in arm_threads().items() if tid not in before}
    assert sorted(started) == sorted(THREADS)
    return started


def runs(code: str) -> bool:
    return subprocess.run([sys.executable, "-c", code], capture_output=True).returncode == 0


# This process's own rights, tried in a child so that nothing here changes.
MAY_RAISE = runs("import os; os.setpriority(os.PRIO_PROCESS, 0, os.getpriority(os.PRIO_PROCESS, 0) - 1)")
MAY_USE_REALTIME = runs("import os; os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))")


@pytest.mark.skipif(not MAY_RAISE, reason="this process may not raise a thread's priority")
def test_both_threads_run_one_step_above_the_caller(stand_in):
    arm = tavrin_usb.Arm(make_config(stand_in.device))
    threads = connected_threads(arm)
    try:
        caller_nice = os.getpriority(os.PRIO_PROCESS, 0)
        for tid in threads.values():
            assert os.sched_getscheduler(tid) == os.SCHED_OTHER
            assert os.getpriority(os.PRIO_PROCESS, tid) == caller_nice - 1
        assert not arm.realtime_active()
    finally:
        arm.disconnect()
    # A joined thread can stay listed in /proc for a moment.
    wait_until(lambda: not set(threads.values()) & set(arm_threads()))


@pytest.mark.skipif(not MAY_USE_REALTIME, reason="this process may not use real-time scheduling")
def test_realtime_priority_puts_the_io_thread_at_it_and_the_worker_one_below(stand_in):
    config = make_config(stand_in.device)
    config.realtime_priority = 50
    arm = tavrin_usb.Arm(config)
    threads = connected_threads(arm)
    try:
        assert arm.realtime_active()
        for name, priority in (("tavrin-io", 50), ("tavrin-worker", 49)):
            assert os.sched_getscheduler(threads[name]) == os.SCHED_FIFO, name
            assert os.sched_getparam(threads[name]).sched_priority == priority, name
    finally:
        arm.disconnect()
    assert not arm.realtime_active()


# Runs in a process that may not use real-time scheduling: the arm must still work.
UNPERMITTED_PROGRAM = textwrap.dedent("""
    import os, sys
    from datetime import timedelta
    import tavrin_usb
    config = tavrin_usb.Config()
    config.device = sys.argv[1]
    config.realtime_priority = 50
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert not arm.realtime_active()
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as comm:
            if comm.read().strip().startswith("tavrin-"):
                assert os.sched_getscheduler(int(tid)) == os.SCHED_OTHER
    assert arm.start_session(timeout=5.0)
    assert arm.get_motor_feedback(timeout=5.0)["motors"][0]["joint_id"] == 0
    assert arm.home_all(timeout=5.0)
    arm.disconnect()
    print("worked without real-time scheduling")
""")


def without_realtime_rights() -> None:
    resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))


@pytest.mark.skipif(shutil.which("setpriv") is None, reason="needs setpriv to drop a capability")
def test_arm_works_without_realtime_rights_and_says_so(simulator):
    sim = simulator()
    # Without CAP_SYS_NICE and with RLIMIT_RTPRIO 0, even root may not use SCHED_FIFO.
    result = subprocess.run(
        ["setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", sys.executable, "-c",
         UNPERMITTED_PROGRAM, sim.pty],
        capture_output=True, text=True, timeout=6 * DEADLINE, preexec_fn=without_realtime_rights)
    assert result.returncode == 0, result.stderr
    assert "worked without real-time scheduling" in result.stdout
