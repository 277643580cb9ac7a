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


def test_a_target_is_reached_after_a_period_with_the_velocity_the_targets_show():
    interpolator = Interpolator(np.zeros(2), 0.0, max_speed=3.0)
    interpolator.retarget(np.array([0.0, 0.0]), 0.0)
    interpolator.retarget(np.array([0.02, -0.01]), FRAME_S)
    reached, velocity = interpolator.at(2 * FRAME_S)
    np.testing.assert_allclose(reached, [0.02, -0.01], atol=1e-9)
    np.testing.assert_allclose(velocity, np.array([0.02, -0.01]) / FRAME_S, rtol=1e-9)


def stepping_policy(fps: int, step: float, frames: int = 40) -> tuple[Interpolator, float]:
    """The interpolator after `frames` targets `step` apart on two axes (the second going the
    other way), `fps` a second; returns it and the last target's time."""
    interpolator = Interpolator(np.zeros(2), 0.0, max_speed=3.0)
    for frame in range(frames):
        interpolator.retarget(np.array([step, -step]) * frame, frame / fps)
    return interpolator, (frames - 1) / fps


# A 5 fps policy stepping 0.2 rad, and a 30 fps one moving at 1 rad/s.
POLICIES = [(5, 0.2), (30, 1 / 30)]
POLICY_IDS = ["5 fps, 0.2 rad a step", "30 fps, 1 rad/s"]


@pytest.mark.parametrize("fps, step", POLICIES, ids=POLICY_IDS)
def test_when_the_targets_stop_the_set_point_comes_to_rest_exactly_on_the_last_one(fps, step):
    interpolator, last_at = stepping_policy(fps, step)
    last = np.array([step, -step]) * 39
    period = 1 / fps
    held, held_velocity = interpolator.at(last_at + 2.5 * period)
    np.testing.assert_array_equal(held, last)
    np.testing.assert_array_equal(held_velocity, [0.0, 0.0])
    # Past the target, and back, smoothly: no step in position or velocity at the segment's
    # end, on the way back or where it comes to rest (1 ms apart, at most the path's own
    # speed in position and its deceleration, 9 v/T at most, in velocity).
    _, positions, velocities = sampled(interpolator, last_at, last_at + 3 * period)
    speed = step / period
    assert np.max(np.abs(np.diff(positions, axis=0))) <= speed * TICK_S * 1.01
    assert np.max(np.abs(np.diff(velocities, axis=0))) <= 9 * speed / period * TICK_S * 1.01
    beyond = (positions - last) * np.sign(last)
    assert np.max(beyond) <= 0.26 * step
    np.testing.assert_array_equal(interpolator.at(last_at + 100.0)[0], last)


@pytest.mark.parametrize("fps, step", POLICIES, ids=POLICY_IDS)
@pytest.mark.parametrize("late", [0.05, 0.1], ids=["5 % late", "10 % late"])
def test_a_frame_a_little_late_finds_the_set_point_still_near_the_targets_speed(fps, step,
                                                                                late):
    interpolator, last_at = stepping_policy(fps, step)
    _, velocity = interpolator.at(last_at + (1 + late) / fps)
    assert np.all(np.abs(velocity) >= 0.9 * step * fps)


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
