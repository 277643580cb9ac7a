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


def _device_maker(device_class: Any, config_class: Any, port: str, calibration_dir: Path
                  ) -> Iterator[Callable[..., Any]]:
    """Makes devices of `device_class` on `port` unless told another, and disconnects those
    still connected afterwards."""
    made: list[Any] = []

    def make(device: str | None = None, **options: Any) -> Any:
        config = config_class(port=device or port, id="test", calibration_dir=calibration_dir,
                              **options)
        made.append(device_class(config))
        return made[-1]

    yield make
    for device in made:
        if device.is_connected:
            device.disconnect()


@pytest.fixture
def make_follower(tmp_path: Path,
                  tavrin_sim: Simulator) -> Iterator[Callable[..., TavrinFollower]]:
    yield from _device_maker(TavrinFollower, TavrinFollowerConfig, tavrin_sim.device, tmp_path)


@pytest.fixture
def make_leader(tmp_path: Path,
                tavrin_sim: Simulator) -> Iterator[Callable[..., TavrinLeader]]:
    yield from _device_maker(TavrinLeader, TavrinLeaderConfig, tavrin_sim.device, tmp_path)
