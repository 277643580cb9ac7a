"""The link counters whose growth means the link lost or damaged something, and what grew
between two snapshots of Arm.link_stats()."""

from __future__ import annotations

import types
from typing import Any, Mapping

# Each counter of link_stats() that counts a loss, with its words for a person (plural), in the
# order a report lists them.
LOSS_COUNTERS: Mapping[str, str] = types.MappingProxyType({
    "arm_status_gaps": "status gaps",
    "header_crc_errors": "header CRC errors",
    "frame_crc_errors": "frame CRC errors",
    "chunks_dropped": "received chunks dropped",
    "resends": "resends",
    "requests_timed_out": "request time-outs",
    "setpoints_stale": "stale set-points",
    "frames_lost_to_write_errors": "frames lost to write errors",
    "emergency_stops_lost": "emergency stops lost",
})


def grown_losses(previous: Mapping[str, Any], current: Mapping[str, Any]) -> dict[str, int]:
    """The loss counters that grew from `previous` to `current`, with how much, in
    LOSS_COUNTERS order; a counter missing from either counts as not grown."""
    grown = {}
    for name in LOSS_COUNTERS:
        if name in previous and name in current and current[name] > previous[name]:
            grown[name] = int(current[name] - previous[name])
    return grown


def describe_losses(grown: Mapping[str, int]) -> str:
    """"status gaps +5, emergency stops lost +1": for a log line or a diagnostic message."""
    return ", ".join(f"{LOSS_COUNTERS[name]} +{count}" for name, count in grown.items())


class LossWatch:
    """What was lost since the last look, from an arm's link_stats(). Used by one thread."""

    def __init__(self, stats: Mapping[str, Any]) -> None:
        self._last = dict(stats)  # the snapshot the next look is compared with

    def look(self, stats: Mapping[str, Any]) -> dict[str, int]:
        """The losses from the last snapshot to `stats`, which becomes the last."""
        grown = grown_losses(self._last, stats)
        self._last = dict(stats)
        return grown
