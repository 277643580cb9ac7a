"""An arm seen through the recording that its control program writes, followed as it grows, so
that the monitor runs beside a program that holds the device."""

from __future__ import annotations

import time
from typing import Any

import numpy as np
import numpy.typing as npt

from tavrin_monitor.recent_counts import RecentCounts
from tavrin_monitor.snapshot import JOINT_COUNT, Axis, Gripper, Link, LinkRates, Rate, Snapshot
from tavrin_recording import RecordingTail, enum_labels
from tavrin_vocabulary.liveness import LIVENESS_WINDOW_NS

# A recording with no status for the library's own liveness window shows the arm as lost, as
# is_connected() would.
LOST_AFTER_NS = LIVENESS_WINDOW_NS
# The link's counters as events: each event's value is how much its counter rose at once.
_EVENT_COUNTERS = {"crc_error": "crc_errors", "status_gap": "gaps", "resend": "resends",
                   "timeout": "timeouts", "rx_overflow": "chunks_dropped",
                   "write_error": "write_errors"}
# Events after which no status comes until a "connected" one, and what they mean.
_ENDINGS = {"lost": "the recording program lost the device",
            "disconnected": "the recording program disconnected"}


class RecordingSource:
    """Owned by the view's thread."""

    def __init__(self, path: str) -> None:
        self._path = path
        self._tail = RecordingTail(path)
        self._status: Any = None  # the newest arm_status record
        # The last "lost" or "disconnected" event not yet followed by status: its time, what.
        self._ended: tuple[int, str] | None = None
        self._connects: int | None = None
        self._counts = RecentCounts(window_ns=LOST_AFTER_NS)
        self._problem = ""  # why the file cannot be read now, in the system's words

    def snapshot(self) -> Snapshot:
        self._read()
        now_ns = time.monotonic_ns()
        source = f"recording {self._path}"
        if self._status is None:
            detail = self._problem or ("no status recorded yet" if self._tail.schema is not None
                                       else "waiting for the recording's header")
            return Snapshot(source, Link.WAITING, detail=detail, rates=self._rates(now_ns))
        status = self._status
        age_ns = now_ns - int(status["host_ns"])
        if self._ended is not None:
            link, detail = Link.LOST, self._ended[1]
        elif age_ns > LOST_AFTER_NS:
            link, detail = Link.LOST, f"nothing recorded for {age_ns / 1e9:.1f} s"
        else:
            link, detail = Link.CONNECTED, ""
        return Snapshot(
            source, link, detail=self._problem or detail,
            mode=int(status["mode"]), seq=int(status["seq"]),
            joints=tuple(Axis(float(status["q"][i]), float(status["dq"][i]),
                              float(status["tau"][i])) for i in range(JOINT_COUNT)),
            gripper=Gripper(float(status["gripper_q"]), float(status["gripper_dq"]),
                            float(status["gripper_tau"]), float(status["gripper_temp_c"]),
                            bool(status["gripper_enabled"])),
            status_rate_hz=self._counts.per_s("arm_status", now_ns),
            status_age_s=max(age_ns, 0) / 1e9,
            connects=self._connects,
            rates=self._rates(now_ns))

    def close(self) -> None:
        """The tail holds no file open between polls."""

    def _read(self) -> None:
        try:
            records = self._tail.poll()
        except OSError as error:
            self._problem = f"{self._path}: {error.strerror or error}"
            return
        self._problem = ""
        statuses = records.get("arm_status")
        if statuses is not None and len(statuses):
            self._counts.add("arm_status", statuses["host_ns"])
            self._counts.add("frames", statuses["host_ns"])
            self._status = statuses[-1]
        grippers = records.get("gripper_status")
        if grippers is not None and len(grippers):
            self._counts.add("frames", grippers["host_ns"])
        events = records.get("events")
        if events is not None and len(events):
            self._count_events(events)
        if self._ended is not None and self._status is not None and \
                int(self._status["host_ns"]) > self._ended[0]:
            self._ended = None

    def _count_events(self, events: npt.NDArray[Any]) -> None:
        names = enum_labels(self._tail.schema or {}, "events.kind")
        kinds = np.array([names.get(int(kind), "") for kind in events["kind"]])
        for kind, counter in _EVENT_COUNTERS.items():
            chosen = events[kinds == kind]
            self._counts.add(counter, chosen["host_ns"], chosen["value"])
        for event, kind in zip(events, kinds):
            if kind == "connected":
                # Its value counts the connections opened so far.
                self._connects, self._ended = int(event["value"]), None
            elif kind in _ENDINGS:
                self._ended = (int(event["host_ns"]), _ENDINGS[kind])

    def _rates(self, now_ns: int) -> LinkRates:
        return LinkRates.of(
            lambda name: Rate(self._counts.per_s(name, now_ns), self._counts.total(name)))
