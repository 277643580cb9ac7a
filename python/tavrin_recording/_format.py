"""The recording file's layout: the header, the blocks, and the NumPy types the schema names."""

from __future__ import annotations

import json
import struct
from typing import Any

import numpy as np

MAGIC = b"TAVRREC1"
# The newest version of the schema's layout this reader knows.
FORMAT_VERSION = 1
# magic, then the schema's length (u32)
HEADER_PREFIX = struct.Struct("<8sI")
# kind_id u8, zero u8, record_size u16, record_count u32
BLOCK_HEADER = struct.Struct("<BBHI")


class NotARecording(ValueError):
    """The file does not start like a recording."""


class NewerFormat(ValueError):
    """The recording was written in a format version newer than this reader's."""


def check_magic(start: bytes) -> None:
    """Raises NotARecording unless `start` (any length) agrees with the magic so far."""
    if start[: len(MAGIC)] != MAGIC[: len(start)]:
        raise NotARecording("not a recording: the file does not start with " + MAGIC.decode())


def parse_header(data: bytes | memoryview) -> tuple[dict[str, Any], int] | None:
    """The schema and the header's length, or None while the header is not all there."""
    check_magic(bytes(data[: len(MAGIC)]))
    if len(data) < HEADER_PREFIX.size:
        return None
    _, schema_length = HEADER_PREFIX.unpack_from(data, 0)
    end = HEADER_PREFIX.size + schema_length
    if len(data) < end:
        return None
    schema = json.loads(bytes(data[HEADER_PREFIX.size : end]).decode("utf-8"))
    version = schema.get("version") if isinstance(schema, dict) else None
    if not isinstance(version, int) or isinstance(version, bool):
        raise NotARecording("not a recording: its header names no format version")
    if version > FORMAT_VERSION:
        raise NewerFormat(f"recording format {version} is newer than this tavrin-usb reads "
                          f"({FORMAT_VERSION})")
    return schema, end


def kind_dtype(kind: dict[str, Any], itemsize: int | None = None) -> np.dtype:
    """The record type of one kind of the schema; `itemsize` larger than the schema's reads the
    known fields of records that a newer writer made longer."""
    names, formats, offsets = [], [], []
    for field in kind["fields"]:
        names.append(field["name"])
        shape = tuple(field.get("shape", ()))
        formats.append(np.dtype((field["type"], shape)) if shape else np.dtype(field["type"]))
        offsets.append(field["offset"])
    return np.dtype({"names": names, "formats": formats, "offsets": offsets,
                     "itemsize": itemsize or kind["itemsize"]})


def enum_labels(schema: dict[str, Any], key: str) -> dict[int, str]:
    """The names of an enum's values, e.g. enum_labels(schema, "events.kind")[1] == "crc_error"."""
    return {int(value): label for value, label in schema.get("enums", {}).get(key, {}).items()}
