"""Following a recording as it is written."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

import numpy as np

from . import _format


class RecordingTail:
    """Reads the whole records appended to a recording since the last poll().

    Works on a file still being written and on one that does not exist yet or has no complete
    header yet (poll() then returns {} and .schema is None). A file that shrinks (a new
    recording started at the same path) is read again from its start.
    """

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = Path(path)
        self._reset()

    def _reset(self) -> None:
        #: The parsed schema; None until the header has been read.
        self.schema: dict[str, Any] | None = None
        self._offset = 0  # the next byte not yet consumed
        self._kinds: dict[int, tuple[str, dict[str, Any]]] = {}
        self._dtypes: dict[tuple[int, int], np.dtype] = {}
        self._block: tuple[int, int, int] | None = None  # kind id, record size, records left

    def poll(self) -> dict[str, np.ndarray]:
        """The whole records appended since the last poll, keyed by kind: every kind of the
        schema, empty arrays included; {} while there is no header."""
        try:
            with open(self.path, "rb") as file:
                size = os.fstat(file.fileno()).st_size
                if size < self._offset:
                    self._reset()
                file.seek(self._offset)
                data = file.read()
        except FileNotFoundError:
            return {}
        return self._consume(memoryview(data))

    def _consume(self, data: memoryview) -> dict[str, np.ndarray]:
        at = 0
        if self.schema is None:
            header = _format.parse_header(data)
            if header is None:
                return {}
            self.schema, at = header
            self._kinds = {kind["id"]: (name, kind) for name, kind in self.schema["kinds"].items()}
        pieces: dict[str, list[np.ndarray]] = {name: [] for name in self.schema["kinds"]}
        while True:
            if self._block is None:
                if len(data) - at < _format.BLOCK_HEADER.size:
                    break
                kind_id, _, record_size, count = _format.BLOCK_HEADER.unpack_from(data, at)
                at += _format.BLOCK_HEADER.size
                self._block = (kind_id, record_size, count)
            kind_id, record_size, left = self._block
            whole = left if record_size == 0 else min(left, (len(data) - at) // record_size)
            records = data[at : at + whole * record_size]
            at += whole * record_size
            self._block = None if whole == left else (kind_id, record_size, left - whole)
            array = self._records(kind_id, record_size, records, whole)
            if array is not None:
                pieces[self._kinds[kind_id][0]].append(array)
            if self._block is not None:
                break
        self._offset += at
        return {name: self._joined(name, arrays) for name, arrays in pieces.items()}

    def _records(self, kind_id: int, record_size: int, records: memoryview,
                 count: int) -> np.ndarray | None:
        """The block's records as an array; None for a kind this schema does not know, or
        records too short for its fields."""
        known = self._kinds.get(kind_id)
        if known is None or count == 0 or record_size < known[1]["itemsize"]:
            return None
        key = (kind_id, record_size)
        if key not in self._dtypes:
            self._dtypes[key] = _format.kind_dtype(known[1], record_size)
        return np.frombuffer(records, dtype=self._dtypes[key], count=count)

    def _joined(self, name: str, arrays: list[np.ndarray]) -> np.ndarray:
        assert self.schema is not None
        dtype = _format.kind_dtype(self.schema["kinds"][name])
        if not arrays:
            return np.empty(0, dtype=dtype)
        # Records a newer writer made longer come back in the schema's own layout.
        return np.concatenate([a.astype(dtype) if a.dtype != dtype else a for a in arrays])
