"""A thread that calls a function at a steady rate until stopped."""

from __future__ import annotations

import threading
import time
from typing import Callable


class Ticker:
    """Calls `tick` every `period` seconds on a thread of its own, on deadlines that do not
    drift. A tick due while the thread was kept off the core runs at once; when whole periods
    were lost, they are dropped rather than made up in a burst."""

    def __init__(self, period: float, tick: Callable[[], None], name: str) -> None:
        self._period = period
        self._tick = tick
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join()

    def _run(self) -> None:
        deadline = time.monotonic()
        while not self._stop.is_set():
            self._tick()
            deadline += self._period
            delay = deadline - time.monotonic()
            if delay < -self._period:
                deadline -= delay
                delay = 0.0
            self._stop.wait(max(0.0, delay))
