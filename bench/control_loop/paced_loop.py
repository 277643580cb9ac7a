"""A 1 kHz control loop three ways against tavrin-sim, side by side in one run: paced by the
arm's telemetry (Arm.control_loop(sync="telemetry")), paced by the clock
(Arm.control_loop(sync="clock")), and a plain Python loop that sleeps 1 ms and polls
get_arm_status(). Each cycle computes an MIT command from the status and sends it.

Reported per loop: the time from a status leaving the controller (its timestamp_us, the same
monotonic clock as the host's) to the command computed from it being written (median, p99),
the achieved rate, the jitter (p99 of the period's error), the share of cycles that got a fresh
status, and the process's CPU time per second.

    PYTHONPATH=build/python .venv/bin/python bench/control_loop/paced_loop.py [--seconds 5]
        [--hz 1000] [--loops telemetry clock plain]
"""

from __future__ import annotations

import argparse
import platform
import statistics
import time

import numpy as np

import tavrin_usb
from tavrin_sim import Simulator

ZEROS = np.zeros(6, dtype=np.float32)
KP = np.full(6, 5.0, dtype=np.float32)
KD = np.full(6, 0.5, dtype=np.float32)


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


class Recorder:
    """What one loop did, cycle by cycle."""

    def __init__(self) -> None:
        self.starts: list[float] = []
        self.latencies: list[float] = []
        self.fresh = 0
        self.last_seq = -1

    def cycle(self, arm: tavrin_usb.Arm, status) -> None:
        self.starts.append(time.monotonic())
        if status["seq"] == self.last_seq:
            return
        self.last_seq = status["seq"]
        self.fresh += 1
        q = np.asarray(status["q"], dtype=np.float32)
        arm.send_mit_command(q, ZEROS, ZEROS, KP, KD)
        self.latencies.append(time.monotonic() - status["timestamp_us"] / 1e6)


def run_paced(arm: tavrin_usb.Arm, sync: str, hz: float, seconds: float) -> Recorder:
    recorder = Recorder()
    end = time.monotonic() + seconds
    for status in arm.control_loop(hz=hz, sync=sync):
        recorder.cycle(arm, status)
        if recorder.starts[-1] >= end:
            break
    return recorder


def run_plain(arm: tavrin_usb.Arm, hz: float, seconds: float) -> Recorder:
    recorder = Recorder()
    end = time.monotonic() + seconds
    period = 1.0 / hz
    while time.monotonic() < end:
        time.sleep(period)
        recorder.cycle(arm, arm.get_arm_status())
    return recorder


def report(name: str, recorder: Recorder, hz: float, cpu_s: float, wall_s: float) -> float:
    periods = [b - a for a, b in zip(recorder.starts, recorder.starts[1:])]
    jitter = [abs(p - 1.0 / hz) for p in periods]
    cycles = len(recorder.starts)
    latency_ms = [v * 1000 for v in recorder.latencies]
    median = statistics.median(latency_ms)
    print(f"{name:<10} status->wire median {median:6.3f} ms  p99 {percentile(latency_ms, 0.99):6.3f}"
          f" ms  rate {cycles / wall_s:7.1f} Hz  jitter p99 {percentile(jitter, 0.99) * 1000:6.3f}"
          f" ms  fresh {100 * recorder.fresh / cycles:5.1f} %  CPU {100 * cpu_s / wall_s:5.1f} %"
          f"  ({len(latency_ms)} samples)")
    return median


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--hz", type=float, default=1000.0)
    parser.add_argument("--loops", nargs="+", choices=["telemetry", "clock", "plain"],
                        default=["telemetry", "clock", "plain"])
    args = parser.parse_args()
    print(f"{platform.node()}: {platform.processor() or platform.machine()}, "
          f"{args.seconds:g} s per loop at {args.hz:g} Hz, telemetry at 1000 Hz")
    medians = {}
    with Simulator(rate=1000) as sim:
        config = tavrin_usb.Config()
        config.device = sim.device
        arm = tavrin_usb.Arm(config)
        assert arm.connect(), arm.last_connect_error
        deadline = time.monotonic() + 5
        while not arm.is_connected() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert arm.start_session(1.0)
        runs = {"telemetry": lambda: run_paced(arm, "telemetry", args.hz, args.seconds),
                "clock": lambda: run_paced(arm, "clock", args.hz, args.seconds),
                "plain": lambda: run_plain(arm, args.hz, args.seconds)}
        for name in args.loops:
            run = runs[name]
            cpu, wall = time.process_time(), time.monotonic()
            recorder = run()
            medians[name] = report(name, recorder, args.hz, time.process_time() - cpu,
                                   time.monotonic() - wall)
        arm.stop_session(1.0)
        arm.disconnect()
    if len(medians) == 3:
        print(f"status->wire median, plain / telemetry: "
              f"{medians['plain'] / medians['telemetry']:.1f}x; clock / telemetry: "
              f"{medians['clock'] / medians['telemetry']:.1f}x")


if __name__ == "__main__":
    main()
