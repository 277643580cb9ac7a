"""Loading a whole recording."""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from . import _format
from .tail import RecordingTail


class Recording(dict[str, np.ndarray]):
    """A dict of NumPy structured arrays keyed by record kind, with the file's schema."""

    schema: dict[str, Any] | None

    def labels(self, key: str) -> dict[int, str]:
        """The names of an enum's values, e.g. labels("commands.fate")[0] == "written"."""
        return _format.enum_labels(self.schema or {}, key)


def load_recording(path: str | os.PathLike[str]) -> Recording:
    """Every whole record of a recording, keyed by kind (arm_status, gripper_status, commands,
    requests, events: every kind of the file's schema, empty ones included), each a NumPy
    structured array with the fields the schema names. A file cut short (a crash, a power loss)
    loads up to its last whole record; one cut inside its header loads as an empty dict.
    Raises FileNotFoundError for a missing file, NotARecording (a ValueError) for a file
    that is not a recording and NewerFormat (a ValueError) for one of a newer format version
    than this reader's."""
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", os.fspath(path))
    tail = RecordingTail(path)
    recording = Recording(tail.poll())
    recording.schema = tail.schema
    return recording
