"""What the monitor shows at one moment, whatever it was read from."""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Callable, Mapping

JOINT_COUNT = 6


class Link(enum.Enum):
    """Whether status is reaching the watched source."""

    WAITING = "waiting"  # nothing seen yet: no device to open, or a recording without status
    CONNECTED = "connected"
    LOST = "lost"  # seen before, gone now


@dataclass(frozen=True)
class Axis:
    """One joint or the gripper: rad, rad/s, N·m and °C (None while not known)."""

    q: float
    dq: float
    tau: float
    temp_c: float | None = None


@dataclass(frozen=True)
class Gripper(Axis):
    enabled: bool = False


@dataclass(frozen=True)
class Rate:
    """A counter of the link: its growth per second (None until known) and its total."""

    per_s: float | None = None
    total: int | None = None


@dataclass(frozen=True)
class LinkRates:
    frames: Rate = field(default_factory=Rate)
    crc_errors: Rate = field(default_factory=Rate)
    resends: Rate = field(default_factory=Rate)
    gaps: Rate = field(default_factory=Rate)
    timeouts: Rate = field(default_factory=Rate)
    chunks_dropped: Rate = field(default_factory=Rate)
    stale_setpoints: Rate = field(default_factory=Rate)
    write_errors: Rate = field(default_factory=Rate)
    emergency_stops_lost: Rate = field(default_factory=Rate)

    @classmethod
    def of(cls, rate: Callable[[str], Rate]) -> LinkRates:
        """Each counter's Rate, as `rate` makes it from the counter's name."""
        return cls(**{name: rate(name) for name in ("frames", *LOSS_ROWS)})


# The screen's rows of losses: each LinkRates field with its label and the loss counters of
# link_stats() it adds up; together they show every one of LOSS_COUNTERS.
LOSS_ROWS: Mapping[str, tuple[str, tuple[str, ...]]] = {
    "crc_errors": ("CRC errors", ("header_crc_errors", "frame_crc_errors")),
    "resends": ("resends", ("resends",)),
    "gaps": ("gaps", ("arm_status_gaps",)),
    "timeouts": ("time-outs", ("requests_timed_out",)),
    "chunks_dropped": ("rx dropped", ("chunks_dropped",)),
    "stale_setpoints": ("stale cmds", ("setpoints_stale",)),
    "write_errors": ("write lost", ("frames_lost_to_write_errors",)),
    "emergency_stops_lost": ("E-stops lost", ("emergency_stops_lost",)),
}


@dataclass(frozen=True)
class Snapshot:
    source: str  # what is watched, as the title says it: "device /dev/ttyACM0"
    link: Link
    detail: str = ""  # why it waits or what was lost, in the system's words
    mode: int | None = None
    seq: int | None = None
    joints: tuple[Axis, ...] = ()
    gripper: Gripper | None = None
    status_rate_hz: float | None = None
    status_age_s: float | None = None  # None before the first status
    connects: int | None = None
    rates: LinkRates = field(default_factory=LinkRates)
