"""What the follower and the leader share as LeRobot devices."""

from __future__ import annotations

import tavrin_usb
from tavrin_vocabulary.losses import LossWatch

from lerobot_robot_tavrin import arm_link


class HeldArm:
    """The tavrin_usb.Arm a device holds from connect() to disconnect(), and a calibration the
    controller keeps itself (each joint's zero: tavrin_usb.Arm.set_zero)."""

    _arm: tavrin_usb.Arm | None = None  # the caller's thread: LeRobot's loop
    _losses: LossWatch | None = None  # the caller's thread: what the link lost, since when

    def _hold(self, arm: tavrin_usb.Arm) -> None:
        """Holds `arm` from now on, its link's losses counted from now."""
        self._arm = arm
        self._losses = LossWatch(arm.link_stats())

    def _warn_of_losses(self, port: str) -> None:
        """Once per read: warns when the link lost something since the last."""
        if self._arm is not None and self._losses is not None:
            arm_link.warn_of_losses(self._losses, self._arm.link_stats(), port)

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
