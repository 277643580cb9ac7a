"""LeRobot plugin for the tavrin_usb arm: robot type "tavrin" (the follower) and teleoperator
type "tavrin_leader" (the same arm moved by hand). LeRobot's scripts import this package by its
distribution's name, which registers both types."""

from lerobot_robot_tavrin.config_tavrin_follower import TavrinFollowerConfig
from lerobot_robot_tavrin.config_tavrin_leader import TavrinLeaderConfig
from lerobot_robot_tavrin.errors import (
    ArmEmergencyStopError,
    ArmNotAnsweringError,
    ArmPortError,
    ArmRefusedError,
)
from lerobot_robot_tavrin.tavrin_follower import TavrinFollower
from lerobot_robot_tavrin.tavrin_leader import TavrinLeader

__all__ = [
    "ArmEmergencyStopError",
    "ArmNotAnsweringError",
    "ArmPortError",
    "ArmRefusedError",
    "TavrinFollower",
    "TavrinFollowerConfig",
    "TavrinLeader",
    "TavrinLeaderConfig",
]
