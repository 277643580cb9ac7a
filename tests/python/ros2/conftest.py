from __future__ import annotations

import itertools
import os
from typing import Any, Callable, Iterator

import pytest

from driver_process import DriverProcess
from ros_probe import Probe
from tavrin_sim import Simulator

pytest_plugins = ["tavrin_sim.pytest_plugin"]

# Domains 1..100, one per test; the run's own network namespace keeps them apart from others.
_domains = itertools.cycle(range(1, 101))


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers",
                            "driver(**parameters): ROS parameters of the test's tavrin-ros2")


@pytest.fixture
def ros_env() -> dict[str, str]:
    """The environment of the test's ROS processes: a fresh domain, discovery kept on this
    machine."""
    env = dict(os.environ)
    env["ROS_DOMAIN_ID"] = str(next(_domains))
    env["ROS_AUTOMATIC_DISCOVERY_RANGE"] = "LOCALHOST"
    env.pop("ROS_STATIC_PEERS", None)
    return env


@pytest.fixture
def probe(ros_env: dict[str, str]) -> Iterator[Probe]:
    os.environ["ROS_AUTOMATIC_DISCOVERY_RANGE"] = ros_env["ROS_AUTOMATIC_DISCOVERY_RANGE"]
    probe = Probe(int(ros_env["ROS_DOMAIN_ID"]))
    yield probe
    probe.close()


@pytest.fixture
def start_driver(tmp_path, ros_env) -> Iterator[Callable[..., DriverProcess]]:
    """Starts tavrin-ros2 with the given ROS parameters; each is killed after the test if it
    still runs."""
    started: list[DriverProcess] = []

    def start(*ros_arguments: str, env: dict[str, str] | None = None,
              launcher: tuple[str, ...] = (), **parameters: Any) -> DriverProcess:
        log = tmp_path / f"tavrin-ros2-{len(started)}.log"
        started.append(DriverProcess(log, env or ros_env, parameters, ros_arguments, launcher))
        return started[-1]

    yield start
    for driver in started:
        driver.close()
        # Shown by pytest when the test failed.
        print(f"--- {driver.log_path.name}:\n{driver.log()}")


@pytest.fixture
def driver(request, start_driver, tavrin_sim: Simulator, probe: Probe) -> DriverProcess:
    """tavrin-ros2 on `tavrin_sim` with the parameters of ``@pytest.mark.driver(...)``,
    publishing joint_states."""
    marker = request.node.get_closest_marker("driver")
    return start_running(start_driver, tavrin_sim, probe, **(marker.kwargs if marker else {}))


def start_running(start_driver, simulator: Simulator, probe: Probe,
                  **parameters: Any) -> DriverProcess:
    driver = start_driver(device=simulator.device, **parameters)
    try:
        probe.positions()
    except AssertionError as error:
        raise AssertionError(f"{error}; tavrin-ros2's log:\n{driver.log()}") from None
    return driver
