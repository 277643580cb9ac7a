"""The node's ROS parameters, declared, read once at start and checked."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Sequence

from rcl_interfaces.msg import ParameterDescriptor
from rclpy.node import Node

from tavrin_vocabulary.joints import AXES, JOINTS

DEFAULT_JOINT_NAMES = [f"joint_{i}" for i in range(1, JOINTS + 1)] + ["gripper"]
# The controller streams ArmStatus at 1 kHz; a faster tick would find no fresh status.
MAX_PUBLISH_RATE = 1000.0
# The slowest rate the library's control loop paces.
MIN_PUBLISH_RATE = 0.01
COMMAND_MODES = ("mit", "position_velocity")
DEFAULT_KP = [60.0, 80.0, 60.0, 20.0, 15.0, 20.0, 5.0]
DEFAULT_KD = [3.0, 4.0, 3.0, 1.0, 0.8, 0.8, 0.2]


class SettingsError(ValueError):
    """A parameter is missing or out of range; the message says which and why."""


@dataclass(frozen=True)
class Settings:
    device: str
    joint_names: tuple[str, ...]
    publish_rate: float
    command_mode: str
    kp: tuple[float, ...]
    kd: tuple[float, ...]
    command_timeout: float
    speed_limit: float
    auto_reconnect: bool
    realtime_priority: int
    start_session: bool


_DEFAULTS: dict[str, tuple[Any, str]] = {
    "device": ("", "serial device of the arm's controller, e.g. /dev/ttyACM0 (required)"),
    "joint_names": (DEFAULT_JOINT_NAMES, "names of the six joints and the gripper"),
    "publish_rate": (500.0, "joint_states rate in Hz, at most the telemetry rate"),
    "command_mode": ("mit", "mit or position_velocity"),
    "kp": (DEFAULT_KP, "MIT stiffness per joint and the gripper, N·m/rad"),
    "kd": (DEFAULT_KD, "MIT damping per joint and the gripper, N·m·s/rad"),
    "command_timeout": (0.1, "seconds without a command after which the arm holds"),
    "speed_limit": (1.0, "position_velocity speed, rad/s, for commands without velocity"),
    "auto_reconnect": (True, "reopen the device after it goes away"),
    "realtime_priority": (0, "SCHED_FIFO priority of the arm's threads, 0 = off"),
    "start_session": (True, "open a session and set the joints' modes at start"),
}
# Numbers may be given as integers on the command line (publish_rate:=500).
_NUMERIC = {"publish_rate", "kp", "kd", "command_timeout", "speed_limit", "realtime_priority"}


def declare_and_read(node: Node) -> Settings:
    values = {}
    for name, (default, description) in _DEFAULTS.items():
        descriptor = ParameterDescriptor(description=description,
                                         dynamic_typing=name in _NUMERIC, read_only=True)
        values[name] = node.declare_parameter(name, default, descriptor).value
    return check(values)


def check(values: dict[str, Any]) -> Settings:
    device = values["device"]
    if not isinstance(device, str) or not device:
        raise SettingsError("the parameter device is required: "
                            "tavrin-ros2 --ros-args -p device:=/dev/ttyACM0")
    names = tuple(values["joint_names"])
    if len(names) != AXES or len(set(names)) != AXES or not all(names):
        raise SettingsError(f"joint_names needs {AXES} distinct names (six joints, then the "
                            f"gripper), got {list(names)}")
    rate = _number("publish_rate", values["publish_rate"])
    if not MIN_PUBLISH_RATE <= rate <= MAX_PUBLISH_RATE:
        raise SettingsError(f"publish_rate must be at least {MIN_PUBLISH_RATE:g} Hz and at most "
                            f"the telemetry rate ({MAX_PUBLISH_RATE:g} Hz), got {rate:g}")
    mode = values["command_mode"]
    if mode not in COMMAND_MODES:
        raise SettingsError(f"command_mode must be one of {', '.join(COMMAND_MODES)}, "
                            f"got {mode!r}")
    timeout = _number("command_timeout", values["command_timeout"])
    if not timeout > 0.0:
        raise SettingsError(f"command_timeout must be above 0 s, got {timeout:g}")
    speed = _number("speed_limit", values["speed_limit"])
    if not speed > 0.0:
        raise SettingsError(f"speed_limit must be above 0 rad/s, got {speed:g}")
    priority = values["realtime_priority"]
    if isinstance(priority, bool) or not isinstance(priority, int) or not 0 <= priority <= 99:
        raise SettingsError(f"realtime_priority must be an integer 0..99, got {priority!r}")
    return Settings(device=device, joint_names=names, publish_rate=rate, command_mode=mode,
                    kp=_gains("kp", values["kp"]), kd=_gains("kd", values["kd"]),
                    command_timeout=timeout, speed_limit=speed,
                    auto_reconnect=bool(values["auto_reconnect"]),
                    realtime_priority=priority, start_session=bool(values["start_session"]))


def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise SettingsError(f"{name} must be a number, got {value!r}")
    return float(value)


def _gains(name: str, values: Sequence[Any]) -> tuple[float, ...]:
    if isinstance(values, (str, bytes)) or not hasattr(values, "__len__"):
        raise SettingsError(f"{name} needs a list of {AXES} gains, got {values!r}")
    gains = tuple(_number(name, v) for v in values)
    if len(gains) != AXES or any(g < 0.0 for g in gains):
        raise SettingsError(f"{name} needs {AXES} gains of at least 0 (six joints, then the "
                            f"gripper), got {list(values)}")
    return gains
