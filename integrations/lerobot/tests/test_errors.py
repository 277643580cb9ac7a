"""What a LeRobot user meets when the arm is not there, does not answer or is stopped: an
error naming the port from connect, in bounded time, and nothing left connected."""

from __future__ import annotations

import os
import pty
import threading
import time
from typing import Iterator

import pytest
import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
from lerobot.utils.errors import DeviceNotConnectedError

from conftest import DEADLINE_S, wait_until
from lerobot_robot_tavrin import ArmEmergencyStopError, ArmNotAnsweringError, ArmPortError

KINDS = ["make_follower", "make_leader"]
# Generous against a loaded machine; the configured timeout is one second.
PROMPT_S = 10.0

A_PORT = {"device": "/dev/ttyACM7", "by_id": "/dev/serial/by-id/usb-Maker_Arm_42-if00",
          "vendor_id": 0x1234, "product_id": 0x5678, "serial_number": "42",
          "manufacturer": "Maker", "product": "Arm"}


@pytest.fixture
def quiet_device() -> Iterator[str]:
    """A pseudo-terminal nobody answers on: a device that opens but is no arm's controller."""
    controller, device = pty.openpty()
    yield os.ttyname(device)
    os.close(device)
    os.close(controller)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("found, listing", [
    ([], "list_ports() found no USB serial device"),
    ([A_PORT], "list_ports() found: /dev/ttyACM7 = /dev/serial/by-id/usb-Maker_Arm_42-if00 "
               "(Maker Arm)"),
], ids=["nothing plugged in", "an arm on another port"])
def test_a_wrong_port_names_itself_and_the_ports_there_are(request, monkeypatch, kind, found,
                                                            listing):
    monkeypatch.setattr(tavrin_usb, "list_ports", lambda: found)
    device = request.getfixturevalue(kind)("/dev/ttyACM3")
    with pytest.raises(ArmPortError) as caught:
        device.connect()
    message = str(caught.value)
    assert "/dev/ttyACM3: No such file or directory" in message
    assert listing in message
    assert not device.is_connected


@pytest.mark.parametrize("kind", KINDS)
def test_a_device_that_sends_no_status_is_an_error_within_the_timeout(request, quiet_device,
                                                                      kind):
    device = request.getfixturevalue(kind)(quiet_device)
    start = time.monotonic()
    with pytest.raises(ArmNotAnsweringError, match=f"{quiet_device} opened, but no status"):
        device.connect()
    assert time.monotonic() - start < PROMPT_S
    assert not device.is_connected


@pytest.mark.tavrin_sim(silent=True)
def test_an_arm_that_answers_no_request_is_an_error_within_the_timeout(make_follower):
    follower = make_follower()
    start = time.monotonic()
    with pytest.raises(ArmNotAnsweringError, match="did not answer start_session"):
        follower.connect()
    assert time.monotonic() - start < PROMPT_S
    assert not follower.is_connected


def test_an_arm_in_emergency_stop_is_refused_at_connect_until_it_is_cleared(tavrin_arm,
                                                                            make_follower):
    assert tavrin_arm.start_session(timeout=2.0)
    tavrin_arm.emergency_stop()
    wait_until(lambda: tavrin_arm.get_arm_status()["mode"] == 3)
    tavrin_arm.disconnect()
    follower = make_follower()
    with pytest.raises(ArmEmergencyStopError, match="emergency stop.*clear_faults"):
        follower.connect()
    assert not follower.is_connected
    # Nothing was left open: the arm can be cleared and the follower connects.
    assert tavrin_arm.connect()
    assert wait_for_telemetry(tavrin_arm, DEADLINE_S)
    assert tavrin_arm.clear_faults(timeout=2.0)
    tavrin_arm.disconnect()
    follower.connect()
    assert follower.is_connected


def test_an_arm_that_goes_away_mid_run_raises_and_disconnect_asks_it_nothing(make_follower,
                                                                              tavrin_sim,
                                                                              caplog,
                                                                              monkeypatch):
    unhandled: list[threading.ExceptHookArgs] = []
    monkeypatch.setattr(threading, "excepthook", unhandled.append)
    follower = make_follower()
    follower.connect()
    tavrin_sim.kill()

    def refused() -> bool:
        try:
            follower.send_action({"joint_1.pos": 0.1})
        except DeviceNotConnectedError:
            return True
        return False
    wait_until(refused)
    with pytest.raises(DeviceNotConnectedError, match="stopped sending status"):
        follower.get_observation()
    start = time.monotonic()
    follower.disconnect()
    assert time.monotonic() - start < PROMPT_S
    assert not follower.is_connected
    # No stop_session waited out its timeout on a device that is gone.
    assert "stop_session failed" not in caplog.text
    # The lost arm ended the set-point thread quietly: the caller was told, not the console.
    assert not unhandled, [str(u.exc_value) for u in unhandled]


def test_a_loss_of_the_link_is_warned_of_once(caplog):
    from tavrin_vocabulary.losses import LOSS_COUNTERS, LossWatch

    from lerobot_robot_tavrin import arm_link

    quiet = {name: 0 for name in LOSS_COUNTERS}
    watch = LossWatch(quiet)
    lost = quiet | {"emergency_stops_lost": 1}
    arm_link.warn_of_losses(watch, lost, "/dev/ttyACM0")
    arm_link.warn_of_losses(watch, lost, "/dev/ttyACM0")
    warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]
    assert warnings == ["the link to the arm at /dev/ttyACM0 lost: emergency stops lost +1"]


def test_a_follower_warns_of_no_loss_on_a_clean_link(make_follower, caplog):
    follower = make_follower()
    follower.connect()
    for _ in range(3):
        follower.get_observation()
    assert "lost:" not in caplog.text
