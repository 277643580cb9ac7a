"""Arm.wait_for_status against the shipped simulator: it hands over the next status, gives
None at its time-out, for a disconnected arm and for a device that goes away mid-wait, lets
other threads run and wait beside it, ends on Ctrl-C, and refuses a time-out that is no
duration."""

from __future__ import annotations

import math
import os
import signal
import threading
import time
from contextlib import contextmanager
from typing import Any, Iterator

import pytest

import tavrin_usb
from conftest import wait_until

# Generous: only tells "ended because of the event" from "did not end" on a busy machine.
PROMPT = 5.0


@contextmanager
def paused(sim, arm: tavrin_usb.Arm) -> Iterator[None]:
    """The simulator stopped, so that no status comes until the block ends: those it wrote
    before it stopped are read first."""
    os.kill(sim.pid, signal.SIGSTOP)
    try:
        for _ in range(100):
            if arm.wait_for_status(0.2) is None:
                break
        else:
            pytest.fail("statuses kept coming from a stopped simulator")
        yield
    finally:
        if sim.running:
            os.kill(sim.pid, signal.SIGCONT)


def wait_in_thread(arm: tavrin_usb.Arm, timeout: float) -> tuple[threading.Thread, list[Any]]:
    """A thread that waits; its result is in the list once it ends."""
    result: list[Any] = []
    thread = threading.Thread(target=lambda: result.append(arm.wait_for_status(timeout)))
    thread.start()
    return thread, result


def test_it_returns_the_next_status_to_arrive(tavrin_arm):
    before = tavrin_arm.link_stats()["arm_status_received"]
    status = tavrin_arm.wait_for_status(PROMPT)
    assert status is not None and list(status) == list(tavrin_arm.get_arm_status())
    assert tavrin_arm.link_stats()["arm_status_received"] > before


@pytest.mark.parametrize("timeout", [0.0, 0.2], ids=["zero", "a fifth of a second"])
def test_it_gives_none_once_no_status_came_within_the_timeout(tavrin_arm, tavrin_sim,
                                                              timeout):
    with paused(tavrin_sim, tavrin_arm):
        start = time.monotonic()
        assert tavrin_arm.wait_for_status(timeout) is None
        elapsed = time.monotonic() - start
    assert timeout <= elapsed < timeout + PROMPT


def test_an_endless_wait_ends_with_the_next_status(tavrin_arm):
    assert tavrin_arm.wait_for_status(math.inf) is not None


@pytest.mark.parametrize("timeout", [math.nan, -0.001, -math.inf],
                         ids=["nan", "negative", "minus infinity"])
def test_a_timeout_that_is_no_duration_is_refused(tavrin_arm, timeout):
    with pytest.raises(ValueError, match="timeout must be a number of seconds from 0 to inf"):
        tavrin_arm.wait_for_status(timeout)


def test_a_timeout_that_is_no_number_is_a_type_error(tavrin_arm):
    with pytest.raises(TypeError):
        tavrin_arm.wait_for_status("1")  # type: ignore[arg-type]


@pytest.mark.parametrize("timeout", [0.0, 1.0, math.inf], ids=["zero", "one second", "inf"])
def test_an_arm_never_connected_gives_none_at_once(timeout):
    start = time.monotonic()
    assert tavrin_usb.Arm().wait_for_status(timeout) is None
    assert time.monotonic() - start < PROMPT


@pytest.mark.parametrize("end", ["simulator killed", "disconnect"])
def test_a_wait_ends_promptly_when_the_device_goes_or_the_arm_disconnects(tavrin_arm,
                                                                         tavrin_sim, end):
    with paused(tavrin_sim, tavrin_arm):
        thread, result = wait_in_thread(tavrin_arm, math.inf)
        ended = time.monotonic()
        if end == "disconnect":
            tavrin_arm.disconnect()
        else:
            tavrin_sim.kill()
        thread.join(PROMPT)
    assert not thread.is_alive(), f"the wait did not end after the {end}"
    assert result == [None]
    assert time.monotonic() - ended < PROMPT


def test_two_threads_wait_at_once_while_a_third_runs(tavrin_arm, tavrin_sim):
    with paused(tavrin_sim, tavrin_arm):
        waits = [wait_in_thread(tavrin_arm, math.inf) for _ in range(2)]
        # This thread runs while both wait: neither holds the interpreter lock.
        counted = sum(1 for _ in range(100_000))
        assert counted == 100_000 and all(thread.is_alive() for thread, _ in waits)
    for thread, result in waits:
        thread.join(PROMPT)
        assert not thread.is_alive() and result[0] is not None


def test_ctrl_c_ends_a_wait_at_once(tavrin_arm, tavrin_sim):
    sent = []

    def interrupt() -> None:
        time.sleep(0.2)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    with paused(tavrin_sim, tavrin_arm):
        threading.Thread(target=interrupt, daemon=True).start()
        with pytest.raises(KeyboardInterrupt):
            tavrin_arm.wait_for_status(math.inf)
    assert time.monotonic() - sent[0] < PROMPT


@pytest.fixture
def reconnecting_config(tavrin_arm_config: tavrin_usb.Config) -> tavrin_usb.Config:
    tavrin_arm_config.auto_reconnect = True
    return tavrin_arm_config


def test_with_auto_reconnect_a_wait_outlasts_the_loss_and_ends_with_the_device_back(
        reconnecting_config, tavrin_sim):
    arm = tavrin_usb.Arm(reconnecting_config)
    assert arm.connect() and arm.wait_for_status(PROMPT) is not None
    try:
        tavrin_sim.kill()
        thread, result = wait_in_thread(arm, 60.0)
        wait_until(lambda: not arm.is_connected())
        assert thread.is_alive(), "the wait ended with the loss"
        tavrin_sim.restart()
        thread.join(30.0)
        assert not thread.is_alive() and result[0] is not None
    finally:
        arm.disconnect()
