"""The one thing the view needs from where the data comes from."""

from __future__ import annotations

from typing import Protocol

from tavrin_monitor.snapshot import Snapshot


class Source(Protocol):
    def snapshot(self) -> Snapshot:
        """The latest of everything, read now; never blocks for long."""

    def close(self) -> None:
        """Lets go of the device or file."""
