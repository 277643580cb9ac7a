"""The arm's latest ArmStatus, handed out once: a status already handed out, or none received
yet, gives None."""

from __future__ import annotations

from typing import Any


class FreshStatus:
    """Used by one thread, the publishing tick's."""

    def __init__(self) -> None:
        self._last: tuple[int, int] = (0, 0)  # seq and timestamp of the last one handed out

    def take(self, status: dict[str, Any]) -> dict[str, Any] | None:
        """`status` (the arm's latest), if it is new."""
        # A controller that restarted counts seq from 0 again; its timestamps tell it apart.
        identity = (status["seq"], status["timestamp_us"])
        if identity == self._last:
            return None
        self._last = identity
        return status
