"""The axes of an ArmStatus dict (as Arm.get_arm_status() gives it): the six joints in their
order, then the gripper; rad, rad/s and N·m."""

from __future__ import annotations

from typing import Any, Mapping

JOINTS = 6
GRIPPER = JOINTS  # the gripper's index among the axes
AXES = JOINTS + 1


def positions(status: Mapping[str, Any]) -> list[float]:
    return [float(q) for q in status["q"]] + [float(status["gripper"]["q"])]


def velocities(status: Mapping[str, Any]) -> list[float]:
    return [float(dq) for dq in status["dq"]] + [float(status["gripper"]["dq"])]


def efforts(status: Mapping[str, Any]) -> list[float]:
    return [float(tau) for tau in status["tau"]] + [float(status["gripper"]["tau"])]
