"""Kill-and-restart cycles against tavrin-sim with auto_reconnect on, and how long disconnect()
and destruction take while the arm is looking for its device.

Each cycle kills the simulator (SIGKILL, as a pulled cable ends the device), removes its link as
udev removes a by-id name, waits `--pause` seconds, starts a new one at the same link and waits
for fresh telemetry, with no call on the arm. The process's descriptors, threads and resident
memory are printed for the first and the last cycles; a cycle that does not reconnect within
the deadline ends the run with an error.

    PYTHONPATH=build/python .venv/bin/python bench/reliability/reconnect_cycles.py [--cycles 100]
"""

from __future__ import annotations

import argparse
import os
import platform
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import timedelta
from pathlib import Path

import tavrin_usb

REPO = Path(__file__).resolve().parents[2]
DEADLINE = 10.0


def sim_binary() -> Path:
    return Path(os.environ.get("TAVRIN_SIM", REPO / "build" / "sim" / "tavrin-sim"))


def start_sim(link: Path) -> subprocess.Popen:
    process = subprocess.Popen([str(sim_binary()), "--link", str(link)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert process.stdout is not None
    if not process.stdout.readline().strip():
        raise RuntimeError("tavrin-sim printed no device path")
    return process


def kill_sim(process: subprocess.Popen, link: Path) -> None:
    process.kill()
    process.communicate(timeout=DEADLINE)
    link.unlink(missing_ok=True)


def wait_for(probe, deadline: float = DEADLINE) -> bool:
    end = time.monotonic() + deadline
    while not probe():
        if time.monotonic() > end:
            return False
        time.sleep(0.002)
    return True


def process_figures() -> tuple[int, int, int]:
    """Open descriptors, threads, resident memory in KiB."""
    rss = 0
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task")), rss


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def make_arm(link: Path) -> tavrin_usb.Arm:
    config = tavrin_usb.Config()
    config.device = str(link)
    config.auto_reconnect = True
    config.session_timeout_ms = timedelta(milliseconds=500)
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        raise RuntimeError(f"connect failed: {arm.last_connect_error}")
    if not wait_for(arm.is_connected):
        raise RuntimeError("no telemetry after connect")
    return arm


def summary(name: str, samples: list[float]) -> str:
    ordered = sorted(samples)
    p99 = ordered[min(len(ordered) - 1, len(ordered) * 99 // 100)]
    return (f"{name:<44} median {statistics.median(ordered) * 1e3:8.2f} ms   "
            f"p99 {p99 * 1e3:8.2f} ms   n={len(ordered)}")


def cycles(link: Path, count: int, pause: float) -> None:
    sim = start_sim(link)
    arm = make_arm(link)
    figures = []
    back_after = []
    try:
        for cycle in range(count):
            kill_sim(sim, link)
            if not wait_for(lambda: not arm.is_connected()):
                raise RuntimeError(f"cycle {cycle}: still connected after the kill")
            time.sleep(pause)
            last = arm.get_arm_status()["seq"]
            sim = start_sim(link)
            restarted = time.monotonic()
            if not wait_for(lambda: arm.is_connected() and arm.get_arm_status()["seq"] != last):
                raise RuntimeError(f"cycle {cycle}: no telemetry {DEADLINE} s after the restart")
            back_after.append(time.monotonic() - restarted)
            figures.append(process_figures())
    finally:
        arm.disconnect()
        kill_sim(sim, link)
    print(f"{count} kill-and-restart cycles, {pause} s apart: every one reconnected")
    print(summary("restart to fresh telemetry", back_after))
    print(f"{'cycle':>6} {'descriptors':>12} {'threads':>8} {'RSS KiB':>9}")
    for index in sorted({0, 1, count // 2, count - 2, count - 1}):
        fds, threads, rss = figures[index]
        print(f"{index + 1:>6} {fds:>12} {threads:>8} {rss:>9}")


def stop_latencies(link: Path, samples: int) -> None:
    """disconnect() and destruction while the device is gone, beside the same on a live link."""
    results: dict[str, list[float]] = {}
    for gone in (False, True):
        for kind in ("disconnect", "destroy"):
            times = []
            for _ in range(samples):
                sim = start_sim(link)
                arm = make_arm(link)
                if gone:
                    kill_sim(sim, link)
                    wait_for(lambda: not arm.is_connected())
                    time.sleep(0.05)  # inside the 200 ms between two attempts, or in one
                start = time.perf_counter()
                if kind == "disconnect":
                    arm.disconnect()
                else:
                    del arm
                times.append(time.perf_counter() - start)
                if not gone:
                    kill_sim(sim, link)
            results[f"{kind} ({'reconnecting' if gone else 'live link'})"] = times
    for name, times in results.items():
        print(summary(name, times))
    for kind in ("disconnect", "destroy"):
        ratio = (statistics.median(results[f"{kind} (reconnecting)"]) /
                 statistics.median(results[f"{kind} (live link)"]))
        print(f"{kind}: reconnecting / live link = {ratio:.2f}")


def idle_cpu(link: Path, seconds: float) -> None:
    sim = start_sim(link)
    arm = make_arm(link)
    kill_sim(sim, link)
    wait_for(lambda: not arm.is_connected())
    before, wall = cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    used = cpu_seconds() - before
    print(f"CPU while looking for the device: {used * 1e3:.1f} ms in "
          f"{time.monotonic() - wall:.1f} s ({used / seconds:.2%} of a core)")
    arm.disconnect()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--pause", type=float, default=0.3,
                        help="seconds between the kill and the restart")
    parser.add_argument("--samples", type=int, default=20, help="stop latency samples per kind")
    args = parser.parse_args()
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, load "
          f"{os.getloadavg()[0]:.1f}; Python {platform.python_version()}")
    with tempfile.TemporaryDirectory() as scratch:
        link = Path(scratch) / "arm.tty"
        cycles(link, args.cycles, args.pause)
        stop_latencies(link, args.samples)
        idle_cpu(link, 2.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
