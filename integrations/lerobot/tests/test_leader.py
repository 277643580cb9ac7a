"""The leader against tavrin-sim, moved by the simulator's scripted hand."""

from __future__ import annotations

import pytest
from lerobot.utils.errors import DeviceAlreadyConnectedError, DeviceNotConnectedError

from conftest import wait_until

POSITIONS = ["joint_1.pos", "joint_2.pos", "joint_3.pos", "joint_4.pos", "joint_5.pos",
             "joint_6.pos", "gripper.pos"]


@pytest.mark.parametrize("use_gripper, actions", [(True, POSITIONS), (False, POSITIONS[:6])],
                         ids=["with the gripper", "without"])
def test_features_are_known_before_connecting(make_leader, use_gripper, actions):
    leader = make_leader("/dev/nonexistent", use_gripper=use_gripper)
    assert leader.action_features == dict.fromkeys(actions, float)
    assert leader.feedback_features == {}
    assert not leader.is_connected


def test_calls_before_connect_and_a_second_connect_raise_lerobots_errors(make_leader):
    leader = make_leader()
    for call in (leader.get_action, leader.disconnect):
        with pytest.raises(DeviceNotConnectedError):
            call()
    leader.connect()
    with pytest.raises(DeviceAlreadyConnectedError):
        leader.connect()


@pytest.mark.tavrin_sim(hand_guided=True)
def test_leader_reads_the_arm_a_hand_moves_without_opening_a_session(make_leader, tavrin_sim):
    leader = make_leader()
    leader.connect()
    first = leader.get_action()
    assert list(first) == POSITIONS
    seq = leader.arm.get_arm_status()["seq"]
    wait_until(lambda: leader.arm.get_arm_status()["seq"] > seq + 200)
    later = leader.get_action()
    # Every axis of the scripted path moves at least 0.02 rad/s: 0.2 s moves each.
    moved = [key for key in POSITIONS if abs(later[key] - first[key]) > 1e-3]
    assert moved == POSITIONS
    leader.send_feedback({})
    leader.disconnect()
    counters = tavrin_sim.stop()
    assert "received_UsbSessionStart" not in counters and "received_MitCommand" not in counters


def test_a_session_left_open_is_stopped_so_a_hand_can_move_the_arm(tavrin_arm, make_leader):
    assert tavrin_arm.start_session(timeout=2.0)
    wait_until(lambda: tavrin_arm.get_arm_status()["mode"] == 1)
    tavrin_arm.disconnect()
    leader = make_leader()
    leader.connect()
    wait_until(lambda: leader.arm.get_arm_status()["mode"] == 0)


@pytest.mark.tavrin_sim(hand_guided=True)
def test_a_leader_that_goes_quiet_raises_instead_of_repeating_its_last_positions(make_leader,
                                                                                  tavrin_sim):
    leader = make_leader()
    leader.connect()
    leader.get_action()
    tavrin_sim.kill()

    def refused() -> bool:
        try:
            leader.get_action()
        except DeviceNotConnectedError as error:
            return "stopped sending status" in str(error)
        return False
    wait_until(refused)
    leader.disconnect()
    assert not leader.is_connected
