"""Writing a recording as MCAP, which common robotics viewers open."""

from __future__ import annotations

import json
import os
from typing import Any

import numpy as np

from .load import load_recording

_NUMPY_TO_JSON = {"i": "integer", "u": "integer", "f": "number", "b": "boolean"}


def _enum_fields(kind: str, schema: dict[str, Any]) -> dict[str, dict[int, str]]:
    """Fields of `kind` whose values the schema names: written out as their names."""
    enums = schema.get("enums", {})
    return {key.split(".", 1)[1]: {int(v): label for v, label in values.items()}
            for key, values in enums.items() if key.split(".", 1)[0] == kind}


def _json_schema(kind: str, dtype: np.dtype, enums: dict[str, dict[int, str]]) -> dict[str, Any]:
    properties: dict[str, Any] = {}
    for name in dtype.names or ():
        field = dtype.fields[name][0]  # type: ignore[index]
        if name in enums:
            properties[name] = {"type": "string", "enum": sorted(set(enums[name].values()))}
            continue
        scalar = {"type": _NUMPY_TO_JSON[field.base.kind]}
        if field.shape:
            properties[name] = {"type": "array", "items": scalar,
                                "minItems": field.shape[0], "maxItems": field.shape[0]}
        else:
            properties[name] = scalar
    return {"title": kind, "type": "object", "properties": properties}


def export_mcap(recording_path: str | os.PathLike[str],
                out_path: str | os.PathLike[str]) -> dict[str, int]:
    """Writes every record of the recording at `recording_path` to an MCAP file at `out_path`:
    one channel per kind (/arm_status, /gripper_status, /commands, /requests, /events), each
    record a JSON message described by a JSON Schema, enum fields by their names, logged at its
    host time moved onto the wall clock of the recording's start. Needs the `mcap` package (the
    `recording` extra). Returns the number of messages written per channel."""
    from mcap.writer import Writer

    recording = load_recording(recording_path)
    schema = recording.schema or {}
    # Host times are CLOCK_MONOTONIC; the viewer wants times since the Unix epoch.
    shift = int(schema.get("started_unix_ns", 0)) - int(schema.get("started_host_ns", 0))
    counts: dict[str, int] = {}
    with open(out_path, "wb") as stream:
        writer = Writer(stream)
        writer.start(profile="", library="tavrin_recording")
        for kind, records in recording.items():
            enums = _enum_fields(kind, schema)
            schema_id = writer.register_schema(
                name=kind, encoding="jsonschema",
                data=json.dumps(_json_schema(kind, records.dtype, enums)).encode())
            channel_id = writer.register_channel(topic="/" + kind, message_encoding="json",
                                                 schema_id=schema_id)
            names = list(records.dtype.names or ())
            columns = [records[name].tolist() for name in names]
            for name, labels in enums.items():
                column = columns[names.index(name)]
                columns[names.index(name)] = [labels.get(v, str(v)) for v in column]
            host_times = records["host_ns"].tolist() if len(records) else []
            for sequence, values in enumerate(zip(*columns)):
                log_time = max(0, host_times[sequence] + shift)
                writer.add_message(channel_id=channel_id, log_time=log_time,
                                   publish_time=log_time, sequence=sequence,
                                   data=json.dumps(dict(zip(names, values))).encode())
            counts[kind] = len(records)
        writer.finish()  # type: ignore[no-untyped-call]  # mcap leaves finish() unannotated
    return counts
