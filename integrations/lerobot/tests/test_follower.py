"""The follower against tavrin-sim: its features, the observation, the clamp, how actions reach
the arm, and what disconnect leaves behind."""

from __future__ import annotations

import math
import time

import numpy as np
import pytest
import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from lerobot.utils.errors import DeviceAlreadyConnectedError, DeviceNotConnectedError

from conftest import DEADLINE_S, REST_POSE, wait_until
from lerobot_robot_tavrin import ArmEmergencyStopError, setpoints
from pattern_camera import PatternCameraConfig

POSITIONS = ["joint_1.pos", "joint_2.pos", "joint_3.pos", "joint_4.pos", "joint_5.pos",
             "joint_6.pos", "gripper.pos"]
AXES = [key.removesuffix(".pos") for key in POSITIONS]


@pytest.mark.parametrize("options, observed", [
    (dict(), POSITIONS),
    (dict(use_gripper=False), POSITIONS[:6]),
    (dict(with_velocity_and_effort=True),
     POSITIONS + [f"{axis}.vel" for axis in AXES] + [f"{axis}.effort" for axis in AXES]),
    (dict(cameras={"wrist": PatternCameraConfig(fps=30, width=64, height=48)}),
     POSITIONS + ["wrist"]),
], ids=["default", "without the gripper", "with velocities and efforts", "with a camera"])
def test_features_are_known_before_connecting(make_follower, options, observed):
    follower = make_follower("/dev/nonexistent", **options)
    assert list(follower.observation_features) == observed
    assert follower.observation_features.get("wrist", (48, 64, 3)) == (48, 64, 3)
    actions = POSITIONS if options.get("use_gripper", True) else POSITIONS[:6]
    assert follower.action_features == dict.fromkeys(actions, float)
    assert not follower.is_connected and follower.arm is None


def test_calls_before_connect_and_a_second_connect_raise_lerobots_errors(make_follower):
    follower = make_follower()
    for call in (follower.get_observation, lambda: follower.send_action({}),
                 follower.disconnect):
        with pytest.raises(DeviceNotConnectedError):
            call()
    follower.connect()
    with pytest.raises(DeviceAlreadyConnectedError):
        follower.connect()


@pytest.mark.tavrin_sim(seed=3)
def test_observation_reads_the_arm_and_actions_move_it_there(make_follower):
    follower = make_follower(with_velocity_and_effort=True)
    follower.connect()
    observation = follower.get_observation()
    assert list(observation) == list(follower.observation_features)
    np.testing.assert_allclose([observation[key] for key in POSITIONS], REST_POSE, atol=0.02)
    target = dict(zip(POSITIONS, [0.3, 0.1, -0.2, 0.4, 0.0, -0.3, 0.6]))
    assert follower.send_action(target) == pytest.approx(target)

    def settled_there() -> bool:
        follower.send_action(target)  # as LeRobot's loop does, again and again
        reached = follower.get_observation()
        return all(abs(reached[key] - target[key]) < 0.02 for key in POSITIONS) and all(
            abs(reached[f"{axis}.vel"]) < 0.05 for axis in AXES)
    wait_until(settled_there)


@pytest.mark.parametrize("limit", [0.05, dict.fromkeys(AXES, 1.0) | {"joint_1": 0.05}],
                         ids=["one limit", "a limit per axis"])
def test_max_relative_target_brings_each_target_near_the_present_position(make_follower, limit):
    follower = make_follower(max_relative_target=limit)
    follower.connect()
    present = follower.get_observation()
    goal = dict(present) | {"joint_1.pos": present["joint_1.pos"] + 1.0,
                            "joint_4.pos": present["joint_4.pos"] - 0.02}
    sent = follower.send_action(goal)
    assert sent["joint_1.pos"] == pytest.approx(present["joint_1.pos"] + 0.05)
    assert sent["joint_4.pos"] == pytest.approx(present["joint_4.pos"] - 0.02)
    assert sent["joint_2.pos"] == pytest.approx(present["joint_2.pos"])
    # The arm goes to the clamped target, not the one asked for.
    wait_until(lambda: abs(follower.get_observation()["joint_1.pos"] - sent["joint_1.pos"]) < 0.01)


def test_a_limit_per_axis_must_name_every_axis(make_follower):
    follower = make_follower(max_relative_target={"joint_1": 0.1})
    follower.connect()
    with pytest.raises(ValueError, match="max_relative_target keys"):
        follower.send_action(follower.get_observation())


def test_axes_an_action_leaves_out_keep_their_target_and_non_finite_values_send_nothing(
        make_follower):
    follower = make_follower()
    follower.connect()
    first = follower.send_action({"joint_3.pos": -0.1})
    assert first["joint_3.pos"] == -0.1
    assert first["joint_2.pos"] == pytest.approx(REST_POSE[1], abs=0.02)
    with pytest.raises(ValueError, match="joint_5"):
        follower.send_action({"joint_5.pos": math.nan, "joint_3.pos": 0.4})
    assert follower.send_action({}) == first


def test_set_points_stream_between_two_actions(make_follower):
    follower = make_follower(stream_hz=500)
    follower.connect()
    follower.send_action({"joint_1.pos": 0.1})
    written = follower.arm.link_stats()["frames_written"]
    wait_until(lambda: follower.arm.link_stats()["frames_written"] > written + 200)


# Stiff on the two axes that move, so that the simulator's static friction stops them no
# farther than 0.5 mrad (its friction over kp) from where the set-point rests.
STIFF = dict(kp=[300.0, 80.0, 60.0, 100.0, 15.0, 20.0, 5.0],
             kd=[10.0, 4.0, 3.0, 2.0, 0.8, 0.8, 0.2])


@pytest.mark.parametrize("fps, step, frames", [(5, 0.2, 6), (30, 1 / 30, 20)],
                         ids=["5 fps, 0.2 rad a step", "30 fps at 1 rad/s"])
def test_when_the_actions_stop_the_follower_rests_on_the_last_target(make_follower, monkeypatch,
                                                                     fps, step, frames):
    streamed = {}
    send = setpoints.send

    def send_and_keep(arm, position, velocity, gains):
        streamed["last"] = position.copy(), velocity.copy()
        send(arm, position, velocity, gains)

    monkeypatch.setattr(setpoints, "send", send_and_keep)
    follower = make_follower(**STIFF)
    follower.connect()
    start = follower.get_observation()
    began = time.monotonic()
    for frame in range(1, frames + 1):
        # A policy's actions at its frame rate: joint_1 up, joint_4 down, a step each.
        time.sleep(max(0.0, began + frame / fps - time.monotonic()))
        sent = follower.send_action({"joint_1.pos": start["joint_1.pos"] + step * frame,
                                     "joint_4.pos": start["joint_4.pos"] - step * frame})
    last = np.array([sent[key] for key in POSITIONS])
    assert last[[0, 3]] == pytest.approx(np.array([start["joint_1.pos"], start["joint_4.pos"]])
                                         + [step * frames, -step * frames])
    # The set-point comes to rest exactly on what send_action returned, and the arm there.
    wait_until(lambda: np.array_equal(streamed["last"][0], last)
               and not np.any(streamed["last"][1]))
    wait_until(lambda: np.max(np.abs(
        [follower.get_observation()[key] for key in POSITIONS] - last)) < 0.001)
    assert np.array_equal(streamed["last"][0], last)


def test_without_streaming_each_action_is_one_set_point(make_follower, tavrin_sim):
    follower = make_follower(stream_hz=0)
    follower.connect()
    for step in range(5):
        follower.send_action({"joint_1.pos": 0.01 * step})
    # A set-point left for the worker can be replaced by the next action's before it goes out.
    superseded = follower.arm.link_stats()["setpoints_superseded"]
    follower.disconnect()
    counters = tavrin_sim.stop()
    # The hold where the arm was at connect, then one per action, each for the joints and the
    # gripper.
    assert counters["received_MitCommand"] + counters["received_GripperCommand"] + superseded == 12
    assert counters["received_MitCommand"] >= 1 and counters["received_GripperCommand"] >= 1


@pytest.mark.parametrize("disable_torque, mode_after", [(True, 0), (False, 1)],
                         ids=["motors off", "motors on"])
def test_disconnect_stops_the_session_only_when_asked(make_follower, tavrin_sim, disable_torque,
                                                      mode_after):
    follower = make_follower(disable_torque_on_disconnect=disable_torque)
    follower.connect()
    follower.disconnect()
    assert not follower.is_connected and follower.arm is None
    # What the next program to open the arm finds: idle, or still enabled and holding.
    config = tavrin_usb.Config()
    config.device = tavrin_sim.device
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE_S)
    assert arm.get_arm_status()["mode"] == mode_after
    arm.disconnect()


def test_emergency_stop_during_a_run_stops_the_actions_not_the_observations(make_follower,
                                                                            tavrin_sim):
    follower = make_follower()
    follower.connect()
    follower.arm.emergency_stop()
    wait_until(lambda: follower.arm.get_arm_status()["mode"] == 3)
    with pytest.raises(ArmEmergencyStopError, match=f"{tavrin_sim.device} is in emergency stop"):
        follower.send_action({"joint_1.pos": 0.2})
    assert set(follower.get_observation()) == set(POSITIONS)


def test_cameras_are_read_into_the_observation_and_closed_at_disconnect(make_follower):
    follower = make_follower(cameras={"wrist": PatternCameraConfig(fps=30, width=8, height=6)})
    camera = follower.cameras["wrist"]
    follower.connect()
    assert camera.is_connected
    frames = [follower.get_observation()["wrist"] for _ in range(2)]
    assert [frame.shape for frame in frames] == [(6, 8, 3)] * 2
    assert frames[1][0, 0, 0] == frames[0][0, 0, 0] + 1, "the same frame twice"
    follower.disconnect()
    assert not camera.is_connected
