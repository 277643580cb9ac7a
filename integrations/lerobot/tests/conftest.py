"""Fixtures of the plugin's tests: followers and leaders on the tavrin_sim fixture's simulator
(its options from @pytest.mark.tavrin_sim) unless given another port, disconnected after the
test and before the simulator stops."""

from __future__ import annotations

import time
from pathlib import Path
from typing import Any, Callable, Iterator, TypeVar

import pytest

from tavrin_sim import Simulator

from lerobot_robot_tavrin import (
    TavrinFollower,
    TavrinFollowerConfig,
    TavrinLeader,
    TavrinLeaderConfig,
)

pytest_plugins = ["tavrin_sim.pytest_plugin"]

T = TypeVar("T")
DEADLINE_S = 10.0
# Where the simulated arm rests before anything moves it: six joints, then the gripper.
REST_POSE = [0.0, 0.25, -0.35, 0.0, 0.2, 0.0, 0.3]


def wait_until(probe: Callable[[], T], deadline: float = DEADLINE_S) -> T:
    """Polls `probe` until it returns something truthy; fails after `deadline` seconds."""
    end = time.monotonic() + deadline
    while True:
        result = probe()
        if result:
            return result
        assert time.monotonic() < end, "condition not reached in time"
        time.sleep(0.002)


@pytest.fixture
def make_follower(tmp_path: Path,
                  tavrin_sim: Simulator) -> Iterator[Callable[..., TavrinFollower]]:
    made: list[TavrinFollower] = []

    def make(port: str | None = None, **options: Any) -> TavrinFollower:
        config = TavrinFollowerConfig(port=port or tavrin_sim.device, id="test", calibration_dir=tmp_path, **options)
        made.append(TavrinFollower(config))
        return made[-1]

    yield make
    for follower in made:
        if follower.is_connected:
            follower.disconnect()


@pytest.fixture
def make_leader(tmp_path: Path,
                tavrin_sim: Simulator) -> Iterator[Callable[..., TavrinLeader]]:
    made: list[TavrinLeader] = []

    def make(port: str | None = None, **options: Any) -> TavrinLeader:
        config = TavrinLeaderConfig(port=port or tavrin_sim.device, id="test", calibration_dir=tmp_path, **options)
        made.append(TavrinLeader(config))
        return made[-1]

    yield make
    for leader in made:
        if leader.is_connected:
            leader.disconnect()
