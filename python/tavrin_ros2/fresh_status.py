"""The arm's latest ArmStatus, handed out once: a status already handed out, or none received
yet, gives None."""

from __future__ import annotations

from typing import Any

import tavrin_usb

# Statuses come a millisecond apart and a look takes microseconds: a second look all but always
# agrees, and a lasting disagreement can only be a link far faster than any arm's.
_LOOKS = 4


def _identity(status: dict[str, Any]) -> tuple[int, int]:
    # A controller that restarted counts seq from 0 again; its timestamps tell it apart.
    return status["seq"], status["timestamp_us"]


class FreshStatus:
    """Used by one thread, the publishing tick's."""

    def __init__(self, arm: tavrin_usb.Arm) -> None:
        self._arm = arm
        self._last: tuple[int, int] = (0, 0)  # seq and timestamp of the last one handed out

    def take(self, status: dict[str, Any]) -> tuple[dict[str, Any], float] | None:
        """The arm's newest status, given `status` (its latest a moment ago), and its age in
        seconds (since it came off the wire), if it is new."""
        # The link's age is the newest status's: one that came after `status` was read would
        # lend its age to `status`. When the arm's newest is still the same status after the
        # age was read, the age is its own; otherwise the newer one is taken and looked at again.
        for _ in range(_LOOKS):
            age = self._arm.link_stats()["last_arm_status_age_s"]
            newest = self._arm.get_arm_status()
            if _identity(newest) == _identity(status):
                break
            status = newest
        identity = _identity(status)
        if identity == self._last:
            return None
        self._last = identity
        return status, age
