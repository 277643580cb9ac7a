"""A joint command as a JointState message gives it: checked against the arm's joint names
before anything is sent."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Sequence


class CommandRejected(ValueError):
    """The message names an unknown joint, repeats one, or its lengths do not match."""


@dataclass(frozen=True)
class JointCommand:
    """Targets by axis index (0..5 the joints, 6 the gripper); velocity and effort are None
    where the message gave none."""

    axes: tuple[int, ...]
    position: tuple[float, ...]
    velocity: tuple[float, ...] | None
    effort: tuple[float, ...] | None


def parse_joint_command(joint_names: Sequence[str], names: Sequence[str],
                        position: Sequence[float], velocity: Sequence[float],
                        effort: Sequence[float]) -> JointCommand:
    if not names:
        raise CommandRejected("names no joint")
    index = {name: axis for axis, name in enumerate(joint_names)}
    unknown = [name for name in names if name not in index]
    if unknown:
        raise CommandRejected(f"names unknown joints {unknown} (known: {list(joint_names)})")
    if len(set(names)) != len(names):
        raise CommandRejected(f"names a joint twice: {list(names)}")
    if len(position) != len(names):
        raise CommandRejected(f"has {len(position)} positions for {len(names)} names")
    for field, values in (("velocities", velocity), ("efforts", effort)):
        if len(values) not in (0, len(names)):
            raise CommandRejected(f"has {len(values)} {field} for {len(names)} names")
    values = [*position, *velocity, *effort]
    if not all(math.isfinite(v) for v in values):
        raise CommandRejected("has a value that is not a finite number")
    return JointCommand(axes=tuple(index[name] for name in names),
                        position=tuple(float(v) for v in position),
                        velocity=tuple(float(v) for v in velocity) if len(velocity) else None,
                        effort=tuple(float(v) for v in effort) if len(effort) else None)
