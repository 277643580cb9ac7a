"""The arm's health over the last second, from two snapshots of its link statistics."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Mapping

from tavrin_vocabulary.liveness import is_fresh
from tavrin_vocabulary.losses import describe_losses, grown_losses
from tavrin_vocabulary.modes import mode_name

OK, WARN, ERROR = 0, 1, 2


@dataclass(frozen=True)
class Health:
    level: int
    message: str
    values: tuple[tuple[str, str], ...]


def assess(previous: Mapping[str, Any], stats: Mapping[str, Any], connected: bool,
           mode: int) -> Health:
    age = stats["last_arm_status_age_s"]
    if not connected:
        level, message = ERROR, "arm disconnected"
    elif not is_fresh(age):
        # A status older than the liveness window means the controller stopped talking.
        level, message = ERROR, ("no status received yet" if math.isinf(age)
                                 else f"no status for {age:.1f} s")
    else:
        grown = grown_losses(previous, stats)
        if grown:
            level, message = WARN, "in the last second: " + describe_losses(grown)
        else:
            level, message = OK, "streaming"
    values = (("mode", mode_name(mode)), ("connected", str(connected)),
              *((name, _text(value)) for name, value in stats.items()))
    return Health(level, message, values)


def _text(value: Any) -> str:
    return f"{value:.6f}" if isinstance(value, float) else str(value)
