"""One client of the side-by-side benchmark, in a process of its own so its CPU time is its own.

    python client_process.py ours|peer|floor

Serves jobs from side_by_side.py, one at a time, as JSON lines on stdin and stdout:
  <- {"workload": name, "devices": [path, ...], "params": {...}}
  -> {"connected": true}              the arms are connected
  <- <t0>                             CLOCK_MONOTONIC ns at which the controllers' status
                                      stream starts; the workload paces itself from it
  -> {...}                            the workload's samples; the arms are gone again
"""

from __future__ import annotations

import ctypes
import json
import os
import random
import resource
import sys
import time

import numpy as np

MS = 1_000_000
# The loop ticks this long after each status write, so a status that takes longer to reach
# get_arm_status is one the loop never sees in time.
LOOP_PHASE_NS = MS // 2

now_ns = time.monotonic_ns


def make_arm(impl: str, device: str):
    if impl == "ours":
        import tavrin_usb

        config = tavrin_usb.Config()
        config.device = device
        config.realtime_priority = int(os.environ.get("TAVRIN_BENCH_REALTIME_PRIORITY", "0"))
        return tavrin_usb.Arm(config)
    if impl == "peer":
        from plain_client import PlainArm

        return PlainArm(device)
    if impl == "floor":
        from floor_client import FloorArm

        return FloorArm(device)
    raise SystemExit(f"unknown client {impl!r}")


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


class CpuWindow:
    """Share of one core that this process used, all threads, between start() and stop()."""

    def start(self) -> None:
        self._cpu, self._wall = cpu_seconds(), now_ns()

    def stop(self) -> float:
        return 100.0 * (cpu_seconds() - self._cpu) / ((now_ns() - self._wall) / 1e9)


def sleep_until(deadline_ns: int) -> None:
    left = deadline_ns - now_ns()
    if left > 0:
        time.sleep(left / 1e9)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_TIMERSLACK = 29


def set_timer_slack(ns: int) -> None:
    """Sets how far the kernel may defer this thread's timer wake-ups; 0 restores the default
    (50 µs). Threads inherit it when they are created, so the caller's loop gets exact
    wake-ups only after connecting, and never a library's threads."""
    _libc.prctl(_PR_SET_TIMERSLACK, ctypes.c_ulong(ns), 0, 0, 0)


def set_point() -> list[np.ndarray]:
    q = np.linspace(0.1, 0.6, 6, dtype=np.float32)
    zeros = np.zeros(6, dtype=np.float32)
    return [q, zeros, zeros, np.full(6, 20.0, dtype=np.float32), np.full(6, 1.0, dtype=np.float32)]


class SeqWatch:
    """Status seq values a reader never saw: gaps between consecutive new values."""

    def __init__(self) -> None:
        self.last = 0
        self.seen = 0
        self.missed = 0

    def update(self, seq: int) -> bool:
        if seq == self.last:
            return False
        if self.last and seq > self.last:
            self.missed += seq - self.last - 1
        self.last = seq
        self.seen += 1
        return True


def stream(arms, t0: int, p: dict) -> dict:
    """A 1 kHz control loop: read the status, send a set-point, every tick."""
    (arm,) = arms
    args = set_point()
    warm_up, count = p["warm_up"], p["commands"]
    calls, costs, writes = [], [], []
    bare = hasattr(arm, "last_write_ns")
    cpu = CpuWindow()
    first = t0 + LOOP_PHASE_NS
    for i in range(warm_up + count):
        if i == warm_up:
            cpu.start()
        sleep_until(first + i * MS)
        arm.get_arm_status()
        start = now_ns()
        arm.send_mit_command(*args, 5)
        end = now_ns()
        if i >= warm_up:
            calls.append(start)
            costs.append(end - start)
            if bare:
                writes.append(arm.last_write_ns)
    return {"first_seq": warm_up, "calls": calls, "costs": costs, "writes": writes,
            "cpu": cpu.stop()}


def round_trip(arms, t0: int, p: dict) -> dict:
    (arm,) = arms
    rng = random.Random(4242)
    sleep_until(t0)
    result = {}
    for mode in ("single", "back_to_back"):
        samples, failed = [], 0
        for _ in range(p["calls"]):
            if mode == "single":
                time.sleep(rng.uniform(0.0, p["pause_ms"] / 1000))
            start = now_ns()
            ok = arm.home_all(1.0)
            end = now_ns()
            if ok:
                samples.append(end - start)
            else:
                failed += 1
        result[mode] = {"samples": samples, "failed": failed}
    return result


def call_cost(arms, t0: int, p: dict) -> dict:
    (arm,) = arms
    arrays = set_point()
    lists = [a.tolist() for a in arrays]
    clock = time.perf_counter_ns
    sleep_until(t0)
    result = {}
    for kind, args in (("arrays", arrays), ("lists", lists)):
        for _ in range(p["warm_up"]):
            arm.send_mit_command(*args, 5)
        samples = []
        for _ in range(p["calls"]):
            start = clock()
            arm.send_mit_command(*args, 5)
            samples.append(clock() - start)
        result[kind] = samples
    return result


def idle(arms, t0: int, p: dict) -> dict:
    """Connected, no calls at all; the controller may or may not stream status meanwhile."""
    sleep_until(t0 + p["settle_ms"] * MS)
    cpu = CpuWindow()
    cpu.start()
    time.sleep(p["seconds"])
    return {"cpu": cpu.stop()}


def poll_status(arms, t0: int, p: dict) -> dict:
    """get_arm_status in a tight loop; each status is timed from its write by the controller
    to the first read that shows it. With "yield", each read is followed by time.sleep(0),
    which lets another Python thread take the interpreter lock."""
    (arm,) = arms
    give_way = p["yield"]
    start = t0 + p["settle_ms"] * MS
    end = start + int(p["seconds"] * 1e9)
    sleep_until(start)
    watch = SeqWatch()
    watch.update(arm.get_arm_status()["seq"])
    ages, polls = [], 0
    cpu = CpuWindow()
    cpu.start()
    while True:
        status = arm.get_arm_status()
        seen = now_ns()
        polls += 1
        if watch.update(status["seq"]):
            ages.append(seen - status["timestamp_us"] * 1000)
        if seen >= end:
            break
        if give_way:
            time.sleep(0)
    return {"ages": ages, "seen": watch.seen, "missed": watch.missed, "polls": polls,
            "cpu": cpu.stop()}


def scale(arms, t0: int, p: dict) -> dict:
    """The 1 kHz control loop over several arms at once."""
    args = set_point()
    watches = [SeqWatch() for _ in arms]
    warm_up = p["warm_up"]
    ticks = warm_up + int(p["seconds"] * 1000)
    cpu = CpuWindow()
    first = t0 + LOOP_PHASE_NS
    for i in range(ticks):
        if i == warm_up:
            cpu.start()
            for watch in watches:
                watch.seen = watch.missed = 0
        sleep_until(first + i * MS)
        for arm, watch in zip(arms, watches):
            watch.update(arm.get_arm_status()["seq"])
            arm.send_mit_command(*args, 5)
    return {"cpu": cpu.stop(), "seen": sum(w.seen for w in watches),
            "missed": sum(w.missed for w in watches)}


WORKLOADS = {
    "stream": stream,
    "round_trip": round_trip,
    "call_cost": call_cost,
    "idle": idle,
    "poll_status": poll_status,
    "scale": scale,
}


def reply(message: dict) -> None:
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main() -> None:
    impl = sys.argv[1]
    for line in sys.stdin:
        job = json.loads(line)
        set_timer_slack(0)
        arms = [make_arm(impl, device) for device in job["devices"]]
        if not all(arm.connect() for arm in arms):
            reply({"error": "connect failed"})
            continue
        set_timer_slack(1)
        reply({"connected": True})
        t0 = int(sys.stdin.readline())
        result = WORKLOADS[job["workload"]](arms, t0, job["params"])
        for arm in arms:
            arm.disconnect()
        del arms
        reply(result)


if __name__ == "__main__":
    main()
