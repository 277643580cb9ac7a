"""A thread that calls a function at a steady rate until stopped."""

from __future__ import annotations

import threading
from typing import Any, Callable

import tavrin_usb


class Ticker:
    """Calls `tick` with the arm's freshest status and its age in seconds (since it came off the
    wire) `rate` times a second on a thread of its own, paced by the arm's clock-paced control
    loop: absolute deadlines that do not drift, slept on without the interpreter lock and at a
    finer grain than a Python timed wait, which fell short of 500 Hz here. When whole periods
    were lost, they are dropped rather than made up in a burst."""

    def __init__(self, arm: tavrin_usb.Arm, rate: float,
                 tick: Callable[[dict[str, Any], float], None], name: str) -> None:
        self._loop = arm.control_loop(hz=rate, sync="clock")
        self._tick = tick
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        self._loop.stop()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join()

    def _run(self) -> None:
        for status in self._loop:
            if self._stop.is_set():
                break
            self._tick(status, self._loop.status_age())
