"""The interpolator's path between targets, on a clock the test supplies."""

from __future__ import annotations

import math

import numpy as np
import pytest

from lerobot_robot_tavrin.interpolator import FIRST_PERIOD_S, Interpolator

FRAME_S = 1 / 30
TICK_S = 0.001


def sampled(interpolator: Interpolator, start: float, end: float) -> tuple[np.ndarray, ...]:
    times = np.arange(start, end, TICK_S)
    points = [interpolator.at(t) for t in times]
    return times, np.array([p for p, _ in points]), np.array([v for _, v in points])


def test_stream_of_targets_gives_a_path_without_jumps_in_position_or_velocity():
    # A leader swinging 0.5 rad at 0.5 Hz, read at 30 fps.
    def leader(t: float) -> np.ndarray:
        return np.array([0.5 * math.sin(math.pi * t)])

    interpolator = Interpolator(leader(0.0), 0.0, max_speed=3.0)
    times, positions, velocities = [], [], []
    for frame in range(90):
        now = frame * FRAME_S
        interpolator.retarget(leader(now), now)
        t, p, v = sampled(interpolator, now, now + FRAME_S)
        times.append(t)
        positions.append(p)
        velocities.append(v)
    time = np.concatenate(times)
    position = np.concatenate(positions)[:, 0]
    velocity = np.concatenate(velocities)[:, 0]
    # At 1 ms a step of the path's own peak speed (1.6 rad/s) is 1.6 mrad; a target taken as a
    # step would jump by up to 52 mrad. Once the path is under way (the leader starts at full
    # speed), the velocity changes by at most 20 mrad/s a millisecond, where the path's own
    # acceleration changes it by 5.
    assert np.max(np.abs(np.diff(position))) < 0.0025
    assert np.max(np.abs(np.diff(velocity[200:]))) < 0.03
    # One frame behind the leader, give or take the velocity estimate.
    lagged = np.array([leader(t - FRAME_S)[0] for t in time])
    assert np.max(np.abs(position[200:] - lagged[200:])) < 0.005


def test_a_target_is_reached_after_a_period_then_coasted_past_for_one_then_held():
    interpolator = Interpolator(np.zeros(2), 0.0, max_speed=3.0)
    interpolator.retarget(np.array([0.0, 0.0]), 0.0)
    interpolator.retarget(np.array([0.02, -0.01]), FRAME_S)
    reached, velocity = interpolator.at(2 * FRAME_S)
    np.testing.assert_allclose(reached, [0.02, -0.01], atol=1e-9)
    np.testing.assert_allclose(velocity, np.array([0.02, -0.01]) / FRAME_S, rtol=1e-9)
    coasted, _ = interpolator.at(3 * FRAME_S)
    held, held_velocity = interpolator.at(10.0)
    np.testing.assert_allclose(coasted, [0.04, -0.02], atol=1e-9)
    np.testing.assert_allclose(held, coasted, atol=1e-9)
    np.testing.assert_array_equal(held_velocity, [0.0, 0.0])


def test_retargeting_mid_segment_keeps_position_and_velocity():
    interpolator = Interpolator(np.zeros(1), 0.0, max_speed=3.0)
    interpolator.retarget(np.array([0.05]), 0.0)
    before = interpolator.at(0.02)
    interpolator.retarget(np.array([-0.05]), 0.02)
    after = interpolator.at(0.02)
    np.testing.assert_allclose(after[0], before[0], atol=1e-12)
    np.testing.assert_allclose(after[1], before[1], atol=1e-9)


@pytest.mark.parametrize("every_frame", [False, True], ids=["sent once", "sent every frame"])
@pytest.mark.parametrize("distance", [0.5, 2.0], ids=["half a radian", "two radians"])
def test_a_far_target_is_approached_below_the_speed_limit_and_reached_at_rest(distance,
                                                                             every_frame):
    interpolator = Interpolator(np.zeros(3), 0.0, max_speed=1.0)
    target = np.array([distance, -distance / 2, 0.0])
    end = 2 * distance + 0.5
    frames = np.arange(0.0, end, FRAME_S) if every_frame else np.array([0.0])
    velocities = []
    for start, stop in zip(frames, [*frames[1:], end]):
        interpolator.retarget(target, start)
        _, positions, v = sampled(interpolator, start, stop)
        velocities.append(v)
    assert np.max(np.abs(np.concatenate(velocities))) <= 1.0 + 1e-9
    np.testing.assert_allclose(positions[-1], target, atol=1e-9)
    np.testing.assert_allclose(velocities[-1][-1], [0.0, 0.0, 0.0], atol=1e-9)


@pytest.mark.parametrize("fps", [15, 50, 100])
def test_the_period_follows_the_rate_targets_come_at(fps):
    interpolator = Interpolator(np.zeros(1), 0.0, max_speed=3.0)
    assert interpolator.period == FIRST_PERIOD_S
    for frame in range(60):
        interpolator.retarget(np.zeros(1), frame / fps)
    assert interpolator.period == pytest.approx(1 / fps, rel=0.01)


def test_targets_after_a_pause_start_from_rest():
    interpolator = Interpolator(np.zeros(1), 0.0, max_speed=3.0)
    interpolator.retarget(np.array([0.0]), 0.0)
    interpolator.retarget(np.array([0.05]), 2.0)  # the stream stopped, and starts again
    _, velocity = interpolator.at(2.0 + FRAME_S)
    assert velocity[0] == pytest.approx(0.0, abs=1e-9)
