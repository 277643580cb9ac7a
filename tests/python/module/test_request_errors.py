"""Config.raise_errors against the simulator: each failure a service request can meet, raised as
the exception that says what happened, and the plain results unchanged without the setting."""

from __future__ import annotations

import os
import signal
from typing import Callable

import pytest

import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from conftest import wait_until
from controller import DEADLINE

TIMEOUT = 2.0  # seconds: generous for an answer


def connect(device: str, raise_errors: bool) -> tavrin_usb.Arm:
    config = tavrin_usb.Config()
    config.device = device
    config.raise_errors = raise_errors
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    assert wait_for_telemetry(arm, DEADLINE)
    return arm


def no_session(arm: tavrin_usb.Arm) -> None:
    pass


def in_session(arm: tavrin_usb.Arm) -> None:
    assert arm.start_session(TIMEOUT)


def emergency_stopped(arm: tavrin_usb.Arm) -> None:
    in_session(arm)
    arm.emergency_stop()
    wait_until(lambda: arm.get_arm_status()["mode"] == 3)


# (setup, request, its name, the exception and status it raises, the plain call's result)
REFUSALS = [
    (no_session, lambda arm: arm.home_all(TIMEOUT), "home_all", tavrin_usb.NoSession, 2,
     "no session", True),
    (emergency_stopped, lambda arm: arm.home_all(TIMEOUT), "home_all",
     tavrin_usb.EmergencyStopActive, 3, "emergency stop active", True),
    (emergency_stopped, lambda arm: arm.start_session(TIMEOUT), "start_session",
     tavrin_usb.EmergencyStopActive, 3, "emergency stop active", True),
    (in_session, lambda arm: arm.set_zero(9, TIMEOUT), "set_zero", tavrin_usb.RequestRefused, 1,
     "bad argument", False),
    (in_session, lambda arm: arm.set_motor_control_mode(9, "mit", TIMEOUT),
     "set_motor_control_mode", tavrin_usb.RequestRefused, 1, "bad argument", False),
]
REFUSAL_IDS = ["home-without-session", "home-while-stopped", "start-while-stopped",
               "set-zero-bad-joint", "set-mode-bad-joint"]


@pytest.mark.parametrize("setup, call, name, error, status, reason, plain_result", REFUSALS,
                         ids=REFUSAL_IDS)
def test_a_refusal_raises_the_controllers_reason(simulator, setup, call, name, error, status,
                                                 reason, plain_result):
    sim = simulator()
    arm = connect(str(sim.link), raise_errors=True)
    setup(arm)
    with pytest.raises(error) as raised:
        call(arm)
    assert type(raised.value) is error
    assert raised.value.status == status
    message = str(raised.value)
    assert message.startswith(f"{name} on {sim.link}: ") and reason in message
    arm.disconnect()


@pytest.mark.parametrize("setup, call, name, error, status, reason, plain_result", REFUSALS,
                         ids=REFUSAL_IDS)
def test_without_the_setting_a_refusal_returns_the_plain_result(simulator, setup, call, name,
                                                                error, status, reason,
                                                                plain_result):
    sim = simulator()
    arm = connect(str(sim.link), raise_errors=False)
    setup(arm)
    assert call(arm) is plain_result
    arm.disconnect()


def test_the_error_classes_form_one_tree():
    assert issubclass(tavrin_usb.TavrinError, Exception)
    for name in ("RequestTimeout", "NotConnected", "RequestRefused"):
        assert getattr(tavrin_usb, name).__bases__ == (tavrin_usb.TavrinError,)
    for name in ("EmergencyStopActive", "NoSession"):
        assert getattr(tavrin_usb, name).__bases__ == (tavrin_usb.RequestRefused,)


@pytest.mark.parametrize("raise_errors", [True, False], ids=["raising", "plain"])
def test_a_silent_simulator_times_out(simulator, raise_errors):
    sim = simulator()
    arm = connect(str(sim.link), raise_errors)
    os.kill(sim.pid, signal.SIGSTOP)
    try:
        if raise_errors:
            with pytest.raises(tavrin_usb.RequestTimeout, match="get_motor_feedback on .*: no "):
                arm.get_motor_feedback(0.3)
        else:
            feedback = arm.get_motor_feedback(0.3)
            assert all(motor["position_rad"] == 0.0 for motor in feedback["motors"])
    finally:
        os.kill(sim.pid, signal.SIGCONT)
    arm.disconnect()


def test_a_disconnected_arm_raises_not_connected_at_once_and_plain_calls_wait_as_before():
    config = tavrin_usb.Config()
    config.raise_errors = True
    # At once: a 60 s wait would outlast the suite's patience.
    with pytest.raises(tavrin_usb.NotConnected, match="home_all on /dev/ttyACM0: the arm is not"):
        tavrin_usb.Arm(config).home_all(60.0)
    assert tavrin_usb.Arm().home_all(0.05) is False


def test_success_raises_nothing(simulator):
    sim = simulator()
    arm = connect(str(sim.link), raise_errors=True)
    assert arm.start_session(TIMEOUT) is True
    assert arm.home_all(TIMEOUT) is True
    assert arm.set_zero(6, TIMEOUT) is True
    assert len(arm.get_motor_feedback(TIMEOUT)["motors"]) == 7
    arm.disconnect()
