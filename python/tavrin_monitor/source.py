"""The one thing the view needs from where the data comes from."""

from __future__ import annotations

from typing import Protocol

from tavrin_monitor.snapshot import Snapshot


class DeviceHeld(Exception):
    """Another program has the device to itself: watching it beside that program would take a
    share of its telemetry and answers. The message is the arm's last_connect_error, which
    names the holder where it can be found."""


class Source(Protocol):
    def snapshot(self) -> Snapshot:
        """The latest of everything, read now; never blocks for long."""

    def close(self) -> None:
        """Lets go of the device or file."""
