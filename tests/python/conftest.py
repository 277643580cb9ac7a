from __future__ import annotations

import sys
import time
from datetime import timedelta
from pathlib import Path
from typing import Callable, Iterator, TypeVar

import pytest

# The helpers every package's tests share (a controller stand-in, the wire's codec, ...).
sys.path.insert(0, str(Path(__file__).with_name("support")))

import tavrin_usb  # noqa: E402
from controller import DEADLINE, ControllerStandIn  # noqa: E402
from tavrin_sim import Simulator  # noqa: E402

# The ROS 2 driver's tests need the ros2 extra and a network namespace of their own:
# scripts/test_ros2.sh runs them.
collect_ignore = ["ros2"]

# The fixtures a pip-installed package registers through its entry point, and pytester, which
# runs a test module of its own to check how those fixtures read markers.
pytest_plugins = ["tavrin_sim.pytest_plugin", "pytester"]

T = TypeVar("T")


@pytest.fixture
def stand_in() -> Iterator[ControllerStandIn]:
    controller = ControllerStandIn()
    yield controller
    controller.close()


@pytest.fixture
def simulator(tmp_path) -> Iterator[Callable[..., Simulator]]:
    """Starts simulators with the shipped launcher's keyword options, one after another at the
    same link in the test's own directory, and ends them after."""
    started: list[Simulator] = []

    def start(**options: object) -> Simulator:
        started.append(Simulator(link=tmp_path / "arm.tty", **options))  # type: ignore[arg-type]
        return started[-1]

    yield start
    for process in started:
        process.close()


def make_config(device: str) -> tavrin_usb.Config:
    config = tavrin_usb.Config()
    config.device = device
    # One attempt that outlives every test, so no resend ever shows up on the wire.
    config.session_timeout_ms = timedelta(seconds=60)
    config.max_retries = 0
    return config


@pytest.fixture
def arm(stand_in: ControllerStandIn) -> Iterator[tavrin_usb.Arm]:
    connected = tavrin_usb.Arm(make_config(stand_in.device))
    assert connected.connect()
    yield connected
    connected.disconnect()


def wait_until(probe: Callable[[], T], deadline: float = DEADLINE) -> T:
    """Polls `probe` until it returns something truthy; fails after `deadline` seconds."""
    end = time.monotonic() + deadline
    while True:
        result = probe()
        if result:
            return result
        assert time.monotonic() < end, "condition not reached in time"
        time.sleep(0.002)
