"""The arm's health over the last second, from two snapshots of its link statistics."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Mapping

from tavrin_ros2 import arm_modes

OK, WARN, ERROR = 0, 1, 2
# A status older than this means the controller stopped talking.
STALE_STATUS_S = 1.0
# Counters whose growth means the link lost or damaged something.
TROUBLE_COUNTERS = {
    "header_crc_errors": "header CRC errors",
    "frame_crc_errors": "frame CRC errors",
    "resends": "resends",
    "arm_status_gaps": "status gaps",
    "setpoints_stale": "stale set-points",
}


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
    elif not age <= STALE_STATUS_S:
        level, message = ERROR, ("no status received yet" if math.isinf(age)
                                 else f"no status for {age:.1f} s")
    else:
        grown = [f"{label} +{stats[name] - previous[name]}"
                 for name, label in TROUBLE_COUNTERS.items() if stats[name] > previous[name]]
        if grown:
            level, message = WARN, "in the last second: " + ", ".join(grown)
        else:
            level, message = OK, "streaming"
    values = (("mode", arm_modes.mode_name(mode)), ("connected", str(connected)),
              *((name, _text(value)) for name, value in stats.items()))
    return Health(level, message, values)


def _text(value: Any) -> str:
    return f"{value:.6f}" if isinstance(value, float) else str(value)
