"""Writes a recording in the documented format, record by record, so that a test decides
exactly what a follower of the file finds and when: a header, then blocks of packed records."""

from __future__ import annotations

import json
import struct
from pathlib import Path
from typing import Any, Mapping

import numpy as np

MAGIC = b"TAVRREC1"
JOINTS = (6,)
# The fields readers may rely on, packed; a recorder may add more.
KINDS: dict[str, tuple[int, list[tuple[str, str] | tuple[str, str, tuple[int, ...]]]]] = {
    "arm_status": (1, [("host_ns", "<i8"), ("seq", "<u4"), ("mode", "u1"),
                       ("timestamp_us", "<u8"), ("q", "<f4", JOINTS), ("dq", "<f4", JOINTS),
                       ("tau", "<f4", JOINTS), ("gripper_q", "<f4"), ("gripper_dq", "<f4"),
                       ("gripper_tau", "<f4"), ("gripper_temp_c", "<f4"),
                       ("gripper_enabled", "u1")]),
    "gripper_status": (2, [("host_ns", "<i8"), ("q", "<f4"), ("dq", "<f4"), ("tau", "<f4"),
                           ("temp_c", "<f4"), ("enabled", "u1")]),
    "events": (5, [("host_ns", "<i8"), ("kind", "u1"), ("value", "<i8")]),
}
EVENT_KINDS = {1: "crc_error", 2: "status_gap", 3: "resend", 4: "timeout", 5: "connected",
               6: "lost", 7: "disconnected"}


def _dtype(fields: list[Any]) -> np.dtype[Any]:
    return np.dtype([(field[0], field[1], field[2]) if len(field) == 3 else tuple(field)
                     for field in fields])


DTYPES = {name: _dtype(fields) for name, (_, fields) in KINDS.items()}


def schema() -> dict[str, Any]:
    kinds = {}
    for name, (number, fields) in KINDS.items():
        dtype = DTYPES[name]
        described = []
        for field in fields:
            entry: dict[str, Any] = {"name": field[0], "type": field[1],
                                     "offset": dtype.fields[field[0]][1]}  # type: ignore[index]
            if len(field) == 3:
                entry["shape"] = list(field[2])
            described.append(entry)
        kinds[name] = {"id": number, "itemsize": dtype.itemsize, "fields": described}
    return {"version": 1, "clock": "CLOCK_MONOTONIC ns", "kinds": kinds,
            "enums": {"events.kind": {str(number): name for number, name in EVENT_KINDS.items()}}}


class RecordingFile:
    """Each call appends and flushes at once, as the recorder's writer thread does."""

    def __init__(self, path: Path) -> None:
        self.path = path
        path.write_bytes(b"")

    def header(self) -> None:
        text = json.dumps(schema()).encode()
        self._append(MAGIC + struct.pack("<I", len(text)) + text)

    def records(self, kind: str, rows: list[Mapping[str, Any]]) -> None:
        array = np.zeros(len(rows), dtype=DTYPES[kind])
        for row, values in zip(array, rows):
            for name, value in values.items():
                row[name] = value
        self._append(struct.pack("<BBHI", KINDS[kind][0], 0, array.itemsize, len(array))
                     + array.tobytes())

    def event(self, host_ns: int, kind: str, value: int = 0) -> None:
        number = next(key for key, name in EVENT_KINDS.items() if name == kind)
        self.records("events", [{"host_ns": host_ns, "kind": number, "value": value}])

    def raw(self, data: bytes) -> None:
        self._append(data)

    def _append(self, data: bytes) -> None:
        with self.path.open("ab") as file:
            file.write(data)
