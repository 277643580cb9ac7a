"""Cost of one Arm.send_mit_command call from Python, numpy float32 arrays against lists.

The Arm is connected to a pseudo-terminal whose other end a `cat` process drains, so the
worker really frames and writes the commands while the calls are measured.

    PYTHONPATH=<dir holding the built tavrin_usb> python bench/micro/python_bench.py [calls]
"""

from __future__ import annotations

import os
import platform
import statistics
import subprocess
import sys
import time
import tty

import numpy as np

import tavrin_usb

WARM_UP = 2000


def measure(call, calls: int) -> list[int]:
    for _ in range(WARM_UP):
        call()
    samples = []
    clock = time.perf_counter_ns
    for _ in range(calls):
        start = clock()
        call()
        samples.append(clock() - start)
    return sorted(samples)


def report(name: str, samples: list[int]) -> None:
    p99 = samples[min(len(samples) - 1, len(samples) * 99 // 100)]
    print(f"{name:<22} median {statistics.median(samples) / 1000:7.2f} us   "
          f"p99 {p99 / 1000:7.2f} us   n={len(samples)}")


def main() -> None:
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
    controller_fd, device_fd = os.openpty()
    tty.setraw(controller_fd)
    tty.setraw(device_fd)
    drain = subprocess.Popen(["cat"], stdin=controller_fd, stdout=subprocess.DEVNULL)
    try:
        config = tavrin_usb.Config()
        config.device = os.ttyname(device_fd)
        arm = tavrin_usb.Arm(config)
        if not arm.connect():
            raise SystemExit("could not open the pseudo-terminal")
        arrays = [np.linspace(i, i + 1, 6, dtype=np.float32) for i in range(5)]
        lists = [a.tolist() for a in arrays]
        print(f"machine: {platform.machine()}, {os.cpu_count()} cores, "
              f"Python {platform.python_version()}, NumPy {np.__version__}")
        report("float32 arrays", measure(lambda: arm.send_mit_command(*arrays), calls))
        report("lists of 6 floats", measure(lambda: arm.send_mit_command(*lists), calls))
        arm.disconnect()
    finally:
        drain.terminate()
        drain.wait()
        os.close(controller_fd)
        os.close(device_fd)


if __name__ == "__main__":
    main()
