"""pytest fixtures: a tavrin-sim per test (`tavrin_sim`) and an Arm connected to it
(`tavrin_arm`). Options of the simulator come from ``@pytest.mark.tavrin_sim(drop=0.05, ...)``
on the test, its class or its module (the closest one wins for each option)."""

from __future__ import annotations

from datetime import timedelta
from typing import TYPE_CHECKING, Any, Iterator

import pytest

from tavrin_sim._simulator import Simulator
from tavrin_vocabulary.connecting import wait_for_telemetry

if TYPE_CHECKING:
    import tavrin_usb

# Short attempts and many of them: a frame lost to injected faults costs a tenth of a second,
# and a request fails only when 21 attempts in a row are lost (or the call's timeout ends).
ATTEMPT_TIMEOUT = timedelta(milliseconds=100)
MAX_RETRIES = 20
# How long tavrin_arm waits for the simulator's telemetry; generous for a busy CI machine.
CONNECT_DEADLINE_S = 10.0


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "tavrin_sim(**options): keyword options of the test's tavrin-sim, as for "
        "tavrin_sim.Simulator (rate, gripper_rate, drop, corrupt, delay_us, silent, "
        "stop_reading_after, controller_requests, seed, hand_guided, link)")


def marker_options(node: pytest.Item) -> dict[str, Any]:
    options: dict[str, Any] = {}
    for marker in reversed(list(node.iter_markers("tavrin_sim"))):
        if marker.args:
            raise TypeError("@pytest.mark.tavrin_sim takes keyword options only, "
                            f"not {marker.args!r}")
        options.update(marker.kwargs)
    return options


@pytest.fixture
def tavrin_sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """A running simulator for this test, stopped after it."""
    with Simulator(**marker_options(request.node)) as simulator:
        yield simulator


@pytest.fixture
def tavrin_arm_config(tavrin_sim: Simulator) -> tavrin_usb.Config:
    """The Config of `tavrin_arm`; override this fixture to change it."""
    import tavrin_usb

    config = tavrin_usb.Config()
    config.device = tavrin_sim.device
    config.session_timeout_ms = ATTEMPT_TIMEOUT
    config.max_retries = MAX_RETRIES
    return config


@pytest.fixture
def tavrin_arm(tavrin_arm_config: tavrin_usb.Config) -> Iterator[tavrin_usb.Arm]:
    """An Arm connected to `tavrin_sim` and receiving its telemetry; disconnected after."""
    import tavrin_usb

    arm = tavrin_usb.Arm(tavrin_arm_config)
    if not arm.connect():
        pytest.fail(f"cannot open {tavrin_arm_config.device}")
    try:
        if not wait_for_telemetry(arm, CONNECT_DEADLINE_S):
            pytest.fail(f"no telemetry from {tavrin_arm_config.device} within "
                        f"{CONNECT_DEADLINE_S:g} s")
        yield arm
    finally:
        arm.disconnect()
