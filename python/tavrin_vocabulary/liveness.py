"""How old an arm's last status may be while the arm counts as alive."""

from __future__ import annotations

import math

# The library's own window: Arm.is_connected() turns false once the last ArmStatus is older.
LIVENESS_WINDOW_S = 1.0
LIVENESS_WINDOW_NS = 1_000_000_000


def is_fresh(age_s: float, window_s: float = LIVENESS_WINDOW_S) -> bool:
    """Whether a status `age_s` seconds old (inf: none yet; NaN: unknown) lies within the
    window."""
    return not math.isnan(age_s) and age_s <= window_s
