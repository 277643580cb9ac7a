"""The arm's axes under the names LeRobot sees: six joints and the gripper, in radians, and
the features and values made of them."""

from __future__ import annotations

from typing import Any

from tavrin_vocabulary import joints
from tavrin_vocabulary.joints import JOINTS

JOINT_NAMES = tuple(f"joint_{number}" for number in range(1, JOINTS + 1))
GRIPPER = "gripper"


def axis_names(use_gripper: bool) -> tuple[str, ...]:
    return JOINT_NAMES + ((GRIPPER,) if use_gripper else ())


def position_features(use_gripper: bool) -> dict[str, type]:
    return {f"{name}.pos": float for name in axis_names(use_gripper)}


def state_features(use_gripper: bool, with_velocity_and_effort: bool) -> dict[str, type]:
    """Positions first, so that a dataset's state starts with the seven positions either way."""
    features = position_features(use_gripper)
    if with_velocity_and_effort:
        for suffix in ("vel", "effort"):
            features.update({f"{name}.{suffix}": float for name in axis_names(use_gripper)})
    return features


def positions_of(status: Any, use_gripper: bool) -> list[float]:
    """The axes' positions in an ArmStatus dict, in axis_names order."""
    return joints.positions(status)[:len(axis_names(use_gripper))]


def state_of(status: Any, use_gripper: bool, with_velocity_and_effort: bool) -> dict[str, float]:
    names = axis_names(use_gripper)
    state = {f"{name}.pos": q for name, q in zip(names, joints.positions(status))}
    if with_velocity_and_effort:
        state.update({f"{name}.vel": v for name, v in zip(names, joints.velocities(status))})
        state.update({f"{name}.effort": t for name, t in zip(names, joints.efforts(status))})
    return state
