import math

import pytest

from tavrin_ros2.joint_command import CommandRejected, parse_joint_command
from tavrin_ros2.settings import DEFAULT_JOINT_NAMES

REJECTED = [
    (["joint_9"], [0.1], [], [], "unknown joints"),
    (["joint_1", "joint_1"], [0.1, 0.2], [], [], "twice"),
    (["joint_1", "joint_2"], [0.1], [], [], "1 positions for 2 names"),
    (["joint_1"], [], [], [], "0 positions for 1 names"),
    (["joint_1"], [0.1], [0.0, 0.0], [], "2 velocities for 1 names"),
    (["joint_1"], [0.1], [], [1.0, 2.0], "2 efforts for 1 names"),
    (["joint_1"], [math.nan], [], [], "not a finite number"),
    (["joint_1"], [0.1], [math.inf], [], "not a finite number"),
    ([], [], [], [], "names no joint"),
]


@pytest.mark.parametrize(
    "names, position, velocity, effort, reason", REJECTED,
    ids=["unknown name", "repeated name", "fewer positions", "no position", "more velocities",
         "more efforts", "NaN position", "infinite velocity", "empty"])
def test_a_malformed_command_is_rejected_with_its_reason(names, position, velocity, effort,
                                                         reason):
    with pytest.raises(CommandRejected, match=reason):
        parse_joint_command(DEFAULT_JOINT_NAMES, names, position, velocity, effort)


def test_a_command_is_matched_by_name_in_any_order():
    command = parse_joint_command(DEFAULT_JOINT_NAMES, ["gripper", "joint_3"], [0.5, -0.2],
                                  [0.0, 0.1], [])
    assert command.axes == (6, 2)
    assert command.position == (0.5, -0.2)
    assert command.velocity == (0.0, 0.1)
    assert command.effort is None
