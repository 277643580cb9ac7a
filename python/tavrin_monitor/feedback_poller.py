"""The motors' temperatures, which only the motor feedback request tells, read at a low rate."""

from __future__ import annotations

import threading
import time

import tavrin_usb


class FeedbackPoller:
    """Asks for the motor feedback every `interval_s` seconds on a thread of its own, as the
    request blocks until the controller answers; the view's thread only reads the last answer.
    A reading older than three intervals counts as not known, so a controller that stopped
    answering shows "-" rather than an old temperature."""

    def __init__(self, arm: tavrin_usb.Arm, interval_s: float, timeout_s: float = 0.5) -> None:
        self._arm = arm  # its requests and reads may be made from any thread
        self._interval_s = interval_s  # set before the thread starts, read-only after
        self._timeout_s = timeout_s  # set before the thread starts, read-only after
        self._stop = threading.Event()  # any thread sets it; the poller's thread waits on it
        self._lock = threading.Lock()  # guards the last answer below
        self._temperatures: tuple[float, ...] = ()  # guarded by _lock
        self._read_at_s = 0.0  # guarded by _lock
        # The view's thread starts and joins it.
        self._thread = threading.Thread(target=self._run, name="tavrin-monitor-feedback",
                                        daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        """Returns once the thread has ended: at once between requests, or when the request in
        flight returns (a disconnect beforehand makes it return at once)."""
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    def temperatures(self, now_s: float) -> tuple[float, ...]:
        """Seven temperatures (the six joints, then the gripper) in °C, or () when not known."""
        with self._lock:
            if now_s - self._read_at_s > 3 * self._interval_s:
                return ()
            return self._temperatures

    def _run(self) -> None:
        while not self._stop.is_set():
            if self._arm.is_connected():
                self._read()
            self._stop.wait(self._interval_s)

    def _read(self) -> None:
        try:
            motors = self._arm.get_motor_feedback(timeout=self._timeout_s)["motors"]
        except tavrin_usb.TavrinError:
            return
        temperatures = tuple(float(motor["temp_c"]) for motor in motors)
        with self._lock:
            self._temperatures, self._read_at_s = temperatures, time.monotonic()
