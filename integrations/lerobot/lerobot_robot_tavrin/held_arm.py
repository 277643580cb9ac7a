"""What the follower and the leader share as LeRobot devices."""

from __future__ import annotations

import tavrin_usb


class HeldArm:
    """The tavrin_usb.Arm a device holds from connect() to disconnect(), and a calibration the
    controller keeps itself (each joint's zero: tavrin_usb.Arm.set_zero)."""

    _arm: tavrin_usb.Arm | None = None  # the caller's thread: LeRobot's loop

    @property
    def is_connected(self) -> bool:
        return self._arm is not None

    @property
    def arm(self) -> tavrin_usb.Arm | None:
        """The tavrin_usb.Arm while connected, for its status, link statistics and emergency
        stop; None otherwise."""
        return self._arm

    @property
    def is_calibrated(self) -> bool:
        return True

    def calibrate(self) -> None:
        pass
