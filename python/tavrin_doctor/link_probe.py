"""The connection test: connect, read telemetry, time a harmless request, count the link's
faults. tavrin-doctor runs it in a process of its own (`python -m tavrin_doctor.link_probe
DEVICE`), so that a device or driver that hangs cannot hang the doctor; it prints one JSON
object."""

from __future__ import annotations

import argparse
import json
import sys
import time
from datetime import timedelta
from typing import Any, Optional

from tavrin_vocabulary.connecting import wait_for_telemetry

# The controller streams its status unasked as soon as the device is open.
FIRST_STATUS_S = 1.0
REQUESTS = 5
REQUEST_TIMEOUT_S = 1.0
# A controller that misses this many requests in a row will miss the rest too.
FAILURES_TO_GIVE_UP = 2
# Short attempts, so that a lost frame shows as a resend within the test's few seconds.
ATTEMPT_MS = 100
RETRIES = 3
# How long answers still on their way after a resend are waited for at most.
LATE_ANSWERS_S = 1.0


def probe(device: str, seconds: float) -> dict[str, Any]:
    import tavrin_usb

    config = tavrin_usb.Config()
    config.device = device
    config.raise_errors = True
    config.session_timeout_ms = timedelta(milliseconds=ATTEMPT_MS)
    config.max_retries = RETRIES
    arm = tavrin_usb.Arm(config)
    start = time.monotonic()
    if not arm.connect():
        return {"connected": False, "connect_error": arm.last_connect_error}
    try:
        return {"connected": True, **_measure(arm, start, seconds)}
    finally:
        arm.disconnect()


def _measure(arm: Any, start: float, seconds: float) -> dict[str, Any]:
    import tavrin_usb

    if not wait_for_telemetry(arm, max(0.0, FIRST_STATUS_S - (time.monotonic() - start))):
        return {"first_status_s": None}
    first_status_s = time.monotonic() - start
    # Counted from the first status on: bytes of a frame cut in half by the opening are the
    # opening's, not the link's.
    before = arm.link_stats()
    window_start = time.monotonic()
    time.sleep(seconds)
    window_s = time.monotonic() - window_start
    statuses = arm.link_stats()["arm_status_received"] - before["arm_status_received"]
    round_trips: list[float] = []
    errors: list[str] = []
    for _ in range(REQUESTS):
        sent = time.monotonic()
        try:
            arm.get_motor_feedback(timeout=REQUEST_TIMEOUT_S)
            round_trips.append(time.monotonic() - sent)
        except tavrin_usb.TavrinError as error:
            errors.append(str(error))
            if len(errors) >= FAILURES_TO_GIVE_UP and not round_trips:
                break
    _wait_for_late_answers(arm, before)
    after = arm.link_stats()
    return {
        "span_s": time.monotonic() - window_start,
        "first_status_s": first_status_s,
        "window_s": window_s,
        "statuses": statuses,
        "round_trips_s": round_trips,
        "request_errors": errors,
        "still_connected": arm.is_connected(),
        "counts": {name: after[name] - before[name] for name, value in after.items()
                   if isinstance(value, int)},
    }


def _wait_for_late_answers(arm: Any, before: dict[str, Any]) -> None:
    """After a resend, until every attempt has its answer: one that comes late, after the
    request was sent again, is then told from one that was lost. Nothing to wait for without
    a resend, nor once a request has failed for good."""
    def grown(name: str) -> int:
        return int(arm.link_stats()[name] - before[name])

    if grown("resends") == 0 or grown("requests_timed_out") > 0:
        return
    deadline = time.monotonic() + LATE_ANSWERS_S
    while (grown("responses_received") < grown("requests_sent") + grown("resends")
           and time.monotonic() < deadline):
        time.sleep(0.005)


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tavrin_doctor.link_probe")
    parser.add_argument("device")
    parser.add_argument("--seconds", type=float, default=2.0)
    arguments = parser.parse_args(argv)
    print(json.dumps(probe(arguments.device, arguments.seconds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
