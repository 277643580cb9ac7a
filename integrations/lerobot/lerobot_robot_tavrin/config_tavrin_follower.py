"""The follower's configuration, registered with LeRobot as robot type "tavrin"."""

from __future__ import annotations

import math
from dataclasses import dataclass, field

from lerobot.cameras import CameraConfig
from lerobot.robots import RobotConfig

from lerobot_robot_tavrin.joints import JOINTS

# MIT gains of the six joints, then the gripper (N·m/rad, N·m·s/rad): stiff for the heavy
# shoulder and elbow, soft for the wrist and gripper.
DEFAULT_KP = [60.0, 80.0, 60.0, 20.0, 15.0, 20.0, 5.0]
DEFAULT_KD = [3.0, 4.0, 3.0, 1.0, 0.8, 0.8, 0.2]


@RobotConfig.register_subclass("tavrin")
@dataclass
class TavrinFollowerConfig(RobotConfig):
    # The arm's serial device, best its /dev/serial/by-id/ name (tavrin_usb.list_ports()).
    port: str
    kp: list[float] = field(default_factory=lambda: list(DEFAULT_KP))
    kd: list[float] = field(default_factory=lambda: list(DEFAULT_KD))
    # Per-step cap (rad) of a target's distance from the present position, as in LeRobot's own
    # robots: one number for every axis, or one per axis name ("joint_1" ... "gripper").
    max_relative_target: float | dict[str, float] | None = None
    use_gripper: bool = True
    cameras: dict[str, CameraConfig] = field(default_factory=dict)
    # Stop the session at disconnect (motors off, brakes on); otherwise the arm holds its last
    # set-point.
    disable_torque_on_disconnect: bool = True
    # Observations also carry "<axis>.vel" (rad/s) and "<axis>.effort" (N·m).
    with_velocity_and_effort: bool = False
    # Rate (Hz) of the set-points streamed between two actions; 0 sends each action once, as a
    # step.
    stream_hz: float = 500.0
    # No axis is streamed faster than this (rad/s), however far an action is.
    max_speed: float = 3.0
    # How long connect waits for the arm's status and for each answer (s).
    timeout_s: float = 1.0

    def __post_init__(self) -> None:
        super().__post_init__()
        for name in ("kp", "kd"):
            gains = getattr(self, name)
            if len(gains) != JOINTS + 1 or not all(math.isfinite(g) and g >= 0 for g in gains):
                raise ValueError(f"{name} needs {JOINTS + 1} gains (six joints, then the "
                                 f"gripper), each finite and not negative; got {gains}")
        if not (self.stream_hz == 0 or 10 <= self.stream_hz <= 1000):
            raise ValueError(f"stream_hz must be 0 (steps) or from 10 to 1000, got "
                             f"{self.stream_hz}")
        if not (self.max_speed > 0 and self.timeout_s > 0):
            raise ValueError("max_speed and timeout_s must be above 0")
