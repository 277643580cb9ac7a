"""The arm's operating modes as ArmStatus reports them."""

IDLE = 0
ENABLED = 1
HOMING = 2
EMERGENCY_STOP = 3

_NAMES = {IDLE: "idle", ENABLED: "enabled", HOMING: "homing", EMERGENCY_STOP: "emergency stop"}


def mode_name(mode: int) -> str:
    return _NAMES.get(mode, f"unknown ({mode})")
