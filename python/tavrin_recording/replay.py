"""Sending a recording's commands to an arm again, with their original timing, after checking
that the arm is in the state the first command expects."""

from __future__ import annotations

import math
import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np

from tavrin_vocabulary.joints import JOINTS
from tavrin_vocabulary.liveness import is_fresh
from tavrin_vocabulary.modes import ArmMode, mode_name

from .load import Recording, load_recording

# How far the arm may be from the recording's first set-point before a replay refuses, rad.
DEFAULT_TOLERANCE = 0.05
# A status older than this does not tell where the arm is, s: half the liveness window, as an
# arm may have moved far in a second.
STATUS_FRESH_S = 0.5
# Set-points per second while moving to the first one.
RAMP_RATE_HZ = 100.0
# The motor control mode each streamed command type needs of the joints it selects.
_JOINT_MODES = {"mit": "mit", "posvel": "posvel", "velocity": "vel", "hybrid": "hybrid"}
_POSITION_TYPES = ("mit", "posvel", "hybrid")


class ReplayRefused(ValueError):
    """The arm is not where or how the recording's first command expects it."""


def written_commands(recording: Recording) -> np.ndarray:
    """The commands of a recording that reached the device, in the order they were written."""
    commands = recording.get("commands")
    if commands is None or len(commands) == 0:
        return np.empty(0) if commands is None else commands
    labels = {label: value for value, label in recording.labels("commands.fate").items()}
    written: np.ndarray = commands[commands["fate"] == labels.get("written", 0)]
    order = np.argsort(written["host_ns"], kind="stable")
    return written[order]


def _joints_of(row: np.void, type_name: str) -> list[int]:
    """The joints a command selects: every one for MIT, its enabled mask's otherwise."""
    if type_name == "mit":
        return list(range(JOINTS))
    mask = int(row["enabled_mask"])
    return [joint for joint in range(JOINTS) if mask >> joint & 1]


@dataclass
class ReplayPlan:
    """What a replay of a recording sends: its commands, the joints' control modes they need
    and the pose of the first position set-point of each joint."""

    path: str
    commands: np.ndarray  # the written commands of a type replay sends, in time order
    type_names: list[str]  # the type's name of each command
    modes: dict[int, str] = field(default_factory=dict)  # joint -> motor control mode
    start: np.ndarray = field(default_factory=lambda: np.full(JOINTS, np.nan))  # rad; NaN: none
    # Index of the first position command, which sets every joint that has a start, or -1.
    ramp_from: int = -1

    def span_s(self, speed: float) -> float:
        times = self.commands["host_ns"]
        return float(times[-1] - times[0]) / speed / 1e9


def plan_replay(path: str | os.PathLike[str]) -> ReplayPlan:
    """The plan of a replay of the recording at `path`. Raises ValueError when it holds no
    written command to replay or asks a joint for two control modes."""
    recording = load_recording(path)
    types = recording.labels("commands.type")
    commands = written_commands(recording)
    names = [types.get(int(t), "") for t in commands["type"]] if len(commands) else []
    keep = [i for i, name in enumerate(names) if name in _SENDERS]
    if not keep:
        raise ValueError(f"{os.fspath(path)} holds no written command to replay")
    plan = ReplayPlan(os.fspath(path), commands[keep], [names[i] for i in keep])
    first_of_joint: dict[int, int] = {}
    for index, (row, name) in enumerate(zip(plan.commands, plan.type_names)):
        if name not in _JOINT_MODES:
            continue
        for joint in _joints_of(row, name):
            mode = _JOINT_MODES[name]
            if plan.modes.setdefault(joint, mode) != mode:
                raise ValueError(f"{plan.path} drives joint {joint} in both "
                                 f"{plan.modes[joint]} and {mode}: replay it in parts")
            if name in _POSITION_TYPES and joint not in first_of_joint:
                first_of_joint[joint] = index
                plan.start[joint] = float(row["q"][joint])
    if first_of_joint and len(set(first_of_joint.values())) == 1:
        plan.ramp_from = next(iter(first_of_joint.values()))
    return plan


def _vector(row: np.void, name: str) -> np.ndarray:
    return np.ascontiguousarray(row[name], dtype=np.float32)


_SENDERS: dict[str, Callable[[Any, np.void], None]] = {
    "mit": lambda arm, r: arm.send_mit_command(_vector(r, "q"), _vector(r, "dq"),
                                               _vector(r, "tau"), _vector(r, "kp"),
                                               _vector(r, "kd"), int(r["control_mode"])),
    "posvel": lambda arm, r: arm.send_posvel_command(_vector(r, "q"), _vector(r, "dq"),
                                                     int(r["enabled_mask"])),
    "velocity": lambda arm, r: arm.send_velocity_command(_vector(r, "dq"),
                                                         int(r["enabled_mask"])),
    "hybrid": lambda arm, r: arm.send_hybrid_command(_vector(r, "q"), _vector(r, "dq_limit"),
                                                     _vector(r, "current_limit_norm"),
                                                     int(r["enabled_mask"])),
    "gripper": lambda arm, r: arm.send_gripper_command(float(r["q"][0]), float(r["dq"][0]),
                                                       float(r["tau"][0]), float(r["kp"][0]),
                                                       float(r["kd"][0]),
                                                       int(r["control_mode"])),
    "emergency_stop": lambda arm, r: arm.emergency_stop(),
}


def _ramp_setpoint(arm: Any, row: np.void, type_name: str, q: np.ndarray,
                   ramp_speed: float) -> None:
    """A set-point at `q` with the gains and limits of the first position command `row`; its
    speeds are zero (MIT) or the ramp's (the others' limits)."""
    q32 = q.astype(np.float32)
    if type_name == "mit":
        zeros = np.zeros(JOINTS, dtype=np.float32)
        arm.send_mit_command(q32, zeros, zeros, _vector(row, "kp"), _vector(row, "kd"),
                             int(row["control_mode"]))
    elif type_name == "posvel":
        arm.send_posvel_command(q32, np.full(JOINTS, ramp_speed, dtype=np.float32),
                                int(row["enabled_mask"]))
    else:
        arm.send_hybrid_command(q32, np.minimum(_vector(row, "dq_limit"), ramp_speed),
                                _vector(row, "current_limit_norm"), int(row["enabled_mask"]))


def _positive(name: str, value: float, zero_allowed: bool = False) -> float:
    value = float(value)
    if not math.isfinite(value) or value < 0 or (value == 0 and not zero_allowed):
        raise ValueError(f"{name} must be {'non-negative' if zero_allowed else 'positive'} "
                         f"and finite, not {value}")
    return value


@dataclass
class ReplayCheck:
    """Where the arm is against a plan: the farthest joint and its distance, rad."""

    distance: float
    joint: int
    ramp_s: float  # how long a ramp to the first set-point takes; 0 without one


def check_start(plan: ReplayPlan, arm: Any, tolerance: float = DEFAULT_TOLERANCE,
                ramp_speed: float | None = None) -> ReplayCheck:
    """Compares the arm's pose with the plan's first set-points. Raises ReplayRefused when the
    arm sent no recent status, or when it is farther than `tolerance` from them and no
    `ramp_speed` is given (or the plan's first set-points come from several commands)."""
    tolerance = _positive("tolerance", tolerance, zero_allowed=True)
    if ramp_speed is not None:
        ramp_speed = _positive("ramp speed", ramp_speed)
    if not np.isfinite(plan.start).any():
        return ReplayCheck(0.0, -1, 0.0)
    if not is_fresh(arm.link_stats()["last_arm_status_age_s"], STATUS_FRESH_S):
        raise ReplayRefused("no recent status from the arm: cannot tell where it is")
    here = np.asarray(arm.get_arm_status()["q"], dtype=np.float64)
    gaps = np.where(np.isfinite(plan.start), np.abs(plan.start - here), 0.0)
    joint = int(np.argmax(gaps))
    distance = float(gaps[joint])
    if ramp_speed is not None:
        if plan.ramp_from < 0:
            raise ReplayRefused(f"{plan.path}: the joints' first set-points come from several "
                                "commands, which a ramp cannot reach together")
        return ReplayCheck(distance, joint, distance / ramp_speed)
    if distance > tolerance:
        raise ReplayRefused(f"joint {joint} is {distance:.3f} rad from the recording's first "
                            f"set-point, more than the tolerance of {tolerance:g} rad: move the "
                            "arm there first or replay with a ramp")
    return ReplayCheck(distance, joint, 0.0)


def _settled_mode(arm: Any, deadline_s: float = 1.0) -> int:
    """The arm's mode, waiting a little for it to say enabled: the status at hand may predate a
    session opened just now. Each status is looked at as it arrives."""
    end = time.monotonic() + deadline_s
    mode = int(arm.get_arm_status()["mode"])
    while mode != ArmMode.ENABLED:
        remaining = end - time.monotonic()
        status = arm.wait_for_status(remaining) if remaining > 0 else None
        if status is None:
            return int(arm.get_arm_status()["mode"])
        mode = int(status["mode"])
    return mode


def _switch_modes(plan: ReplayPlan, arm: Any) -> None:
    for joint, mode in sorted(plan.modes.items()):
        if not arm.set_motor_control_mode(joint, mode, timeout=1.0):
            raise ReplayRefused(f"joint {joint} did not switch to {mode} control")


def _still_connected(arm: Any, during: str) -> None:
    """Ends a replay whose arm went away: what follows would go to nothing, or, after a
    reconnect, to an arm that moved meanwhile."""
    if not arm.is_connected():
        raise ConnectionError(f"the arm's connection was lost during {during}")


def _ramp(plan: ReplayPlan, arm: Any, ramp_speed: float) -> int:
    """Moves the set-points from where the arm is to the plan's first ones, each joint by at
    most ramp_speed / RAMP_RATE_HZ a set-point and a set-point no sooner than 1 / RAMP_RATE_HZ
    after the last, so never faster than `ramp_speed`. Returns the set-points sent."""
    row = plan.commands[plan.ramp_from]
    type_name = plan.type_names[plan.ramp_from]
    selected = np.isfinite(plan.start)
    target = np.where(selected, plan.start, 0.0)
    q = np.where(selected, np.asarray(arm.get_arm_status()["q"], dtype=np.float64), 0.0)
    step = ramp_speed / RAMP_RATE_HZ
    period = 1.0 / RAMP_RATE_HZ
    sent = 0
    last = time.monotonic() - period
    while True:
        q = q + np.clip(target - q, -step, step)
        # Late set-points go out late; a stalled loop never catches up by stepping faster.
        wait = last + period - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        last = time.monotonic()
        _still_connected(arm, "the ramp to the first set-point")
        _ramp_setpoint(arm, row, type_name, q, ramp_speed)
        sent += 1
        if np.array_equal(q, target):
            return sent


def replay(path: str | os.PathLike[str], arm: Any, speed: float = 1.0, *,
           tolerance: float = DEFAULT_TOLERANCE, ramp_speed: float | None = None,
           dry_run: bool = False) -> dict[str, Any]:
    """Sends the commands of the recording at `path` whose fate was `written` to `arm` (a
    connected tavrin_usb.Arm with its session open), each at its original time after the first
    divided by `speed`. The library makes each command's dt_us and seq anew; the requests of
    the recording are not replayed.

    Before the first command: the arm must be enabled and have sent a recent status; its
    joints are switched to the control modes the commands need; and when it is farther than
    `tolerance` (rad) from the first set-points, the replay refuses (ReplayRefused), or with a
    `ramp_speed` (rad/s) moves the set-points there from where the arm is, no faster. A
    `dry_run` makes the same checks, except the arm's mode, and sends nothing.

    Returns the number of commands sent (or that would be), the time it took, the latest any
    went out behind its time (s), the ramp's set-points, the plan and the start check.
    Raises ValueError for a recording with nothing to replay or an option that is not
    positive and finite, ConnectionError when the arm's connection is lost on the way. Ctrl-C
    stops it (KeyboardInterrupt)."""
    speed = _positive("speed", speed)
    plan = plan_replay(path)
    check = check_start(plan, arm, tolerance, ramp_speed)
    result: dict[str, Any] = {"commands": len(plan.commands), "seconds": 0.0, "latest_s": 0.0,
                              "ramp_setpoints": 0, "plan": plan, "check": check}
    if dry_run:
        return result
    mode = _settled_mode(arm)
    if mode != ArmMode.ENABLED:
        raise ReplayRefused(f"the arm is {mode_name(mode)}, not enabled: open a "
                            "session (and clear an emergency stop) first")
    _switch_modes(plan, arm)
    if ramp_speed is not None and plan.ramp_from >= 0:
        result["ramp_setpoints"] = _ramp(plan, arm, ramp_speed)
    commands = plan.commands
    offsets = (commands["host_ns"] - commands["host_ns"][0]) / speed / 1e9
    start = time.monotonic()
    latest = 0.0
    for sent, (row, name, offset) in enumerate(zip(commands, plan.type_names, offsets.tolist())):
        wait = start + offset - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        else:
            latest = max(latest, -wait)
        _still_connected(arm, f"the replay, after {sent} of {len(commands)} commands")
        _SENDERS[name](arm, row)
    result.update(seconds=time.monotonic() - start, latest_s=latest)
    return result


def describe(result: dict[str, Any], speed: float) -> list[str]:
    """What a dry run of a replay found: lines for a person."""
    plan: ReplayPlan = result["plan"]
    check: ReplayCheck = result["check"]
    kinds: dict[str, int] = {}
    for name in plan.type_names:
        kinds[name] = kinds.get(name, 0) + 1
    lines = ["dry run: nothing sent"]
    for mode in sorted(set(plan.modes.values())):
        joints = [str(j) for j, m in sorted(plan.modes.items()) if m == mode]
        lines.append(f"would switch joints {', '.join(joints)} to {mode} control")
    if check.joint >= 0:
        line = f"the arm is {check.distance:.3f} rad from the first set-point (joint {check.joint})"
        if check.ramp_s > 0:
            line += f": would move there over {check.ramp_s:.2f} s"
        lines.append(line)
    lines.append(f"would send {len(plan.commands)} commands ("
                 + ", ".join(f"{name} {n}" for name, n in kinds.items())
                 + f") over {plan.span_s(speed):.3f} s")
    return lines
