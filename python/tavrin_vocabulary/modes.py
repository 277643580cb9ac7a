"""The arm's operating modes, as ArmStatus reports them in its `mode` field."""

from __future__ import annotations

import enum


class ArmMode(enum.IntEnum):
    """An int, so that it compares equal to a status's `mode` as it comes."""

    IDLE = 0  # no session: the motors are off
    ENABLED = 1  # a session is open and the joints take commands
    HOMING = 2  # the controller moves every joint to zero by itself
    EMERGENCY_STOP = 3  # every motor is off until clear_faults


_NAMES: dict[int, str] = {ArmMode.IDLE: "idle", ArmMode.ENABLED: "enabled", ArmMode.HOMING: "homing",
          ArmMode.EMERGENCY_STOP: "emergency stop"}


def mode_name(mode: int) -> str:
    """The mode in words: "idle", "enabled", "homing", "emergency stop" or "unknown (7)"."""
    return _NAMES.get(mode, f"unknown ({mode})")
