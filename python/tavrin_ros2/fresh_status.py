"""The arm's latest ArmStatus, handed out once: a status already handed out, or none received
yet, gives None."""

from __future__ import annotations

from typing import Any

import tavrin_usb


class FreshStatus:
    """Used by one thread, the publishing tick's."""

    def __init__(self, arm: tavrin_usb.Arm) -> None:
        self._arm = arm
        self._last: tuple[int, int] = (0, 0)  # seq and timestamp of the last one handed out

    def take(self, status: dict[str, Any]) -> tuple[dict[str, Any], float] | None:
        """`status` (the arm's latest) and its age in seconds (since it came off the wire), if it
        is new."""
        # A controller that restarted counts seq from 0 again; its timestamps tell it apart.
        identity = (status["seq"], status["timestamp_us"])
        if identity == self._last:
            return None
        self._last = identity
        return status, self._arm.link_stats()["last_arm_status_age_s"]
