"""Opening the arm for LeRobot and turning the library's failures into errors a LeRobot user
can act on: a wrong port, an arm that does not answer, an emergency stop. Nothing here waits
longer than the timeout it is given."""

from __future__ import annotations

import logging
from datetime import timedelta
from typing import Any, Callable, Mapping

import tavrin_usb
from lerobot.utils.errors import DeviceNotConnectedError
from tavrin_vocabulary.connecting import wait_for_telemetry
from tavrin_vocabulary.liveness import LIVENESS_WINDOW_S, is_fresh
from tavrin_vocabulary.losses import LossWatch, describe_losses
from tavrin_vocabulary.modes import ArmMode

from lerobot_robot_tavrin.errors import (
    ArmEmergencyStopError,
    ArmNotAnsweringError,
    ArmPortError,
    ArmRefusedError,
)

logger = logging.getLogger(__name__)

# A request is tried this many times within the caller's timeout, so one lost frame does not
# fail a connect.
_ATTEMPTS = 4
# How long a status may be old before the arm counts as gone: half the library's own liveness
# window, which a 30 fps loop should not wait out on every call.
STALE_STATUS_S = LIVENESS_WINDOW_S / 2


def found_ports() -> str:
    """What tavrin_usb.list_ports() sees, for an error message."""
    ports = tavrin_usb.list_ports()
    if not ports:
        return "tavrin_usb.list_ports() found no USB serial device"
    described = []
    for port in ports:
        names = [port["device"]] + ([port["by_id"]] if port["by_id"] else [])
        product = " ".join(filter(None, (port["manufacturer"], port["product"])))
        described.append(" = ".join(names) + (f" ({product})" if product else ""))
    return "tavrin_usb.list_ports() found: " + "; ".join(described)


def open_arm(port: str, timeout_s: float) -> tavrin_usb.Arm:
    """An Arm connected to `port` and receiving its status, with service requests that raise;
    ArmPortError or ArmNotAnsweringError otherwise, within about `timeout_s`."""
    config = tavrin_usb.Config()
    config.device = port
    config.raise_errors = True
    config.session_timeout_ms = timedelta(seconds=timeout_s / _ATTEMPTS)
    config.max_retries = _ATTEMPTS - 1
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        # The library's message starts with the port's path.
        raise ArmPortError(f"cannot open the arm's port {arm.last_connect_error}. "
                           f"{found_ports()}")
    if not wait_for_telemetry(arm, timeout_s):
        arm.disconnect()
        raise ArmNotAnsweringError(
            f"{port} opened, but no status came from the arm within {timeout_s:g} s: is "
            f"it the arm's controller, and is the arm powered? {found_ports()}")
    return arm


def request(port: str, what: str, call: Callable[[], Any]) -> Any:
    """Runs one service request, raising what a LeRobot user should see when it fails."""
    try:
        return call()
    except tavrin_usb.EmergencyStopActive:
        raise ArmEmergencyStopError(emergency_stop_message(port)) from None
    except tavrin_usb.RequestTimeout:
        raise ArmNotAnsweringError(
            f"the arm at {port} sends status but did not answer {what}: its controller may be "
            f"busy or hung; power-cycle it if this persists") from None
    except tavrin_usb.NotConnected:
        raise DeviceNotConnectedError(f"the arm at {port} went away during {what}") from None
    except tavrin_usb.RequestRefused as refusal:
        raise ArmRefusedError(f"the arm at {port} refused {what} (status {refusal.status})") \
            from None


def emergency_stop_message(port: str) -> str:
    return (f"the arm at {port} is in emergency stop and takes no motion: once the cause is "
            f"gone, clear it (tavrin_usb.Arm.clear_faults()) and connect again")


def is_live(arm: tavrin_usb.Arm) -> bool:
    """Whether the arm's status is fresh: a quiet arm is not asked to answer anything."""
    return arm.is_connected() and is_fresh(arm.link_stats()["last_arm_status_age_s"],
                                           STALE_STATUS_S)


def live_status(arm: tavrin_usb.Arm, port: str) -> Any:
    """The latest status, or DeviceNotConnectedError when the arm has gone quiet."""
    status = arm.get_arm_status()
    if not is_live(arm):
        age = arm.link_stats()["last_arm_status_age_s"]
        raise DeviceNotConnectedError(
            f"the arm at {port} stopped sending status {age:.1f} s ago (unplugged, or its "
            f"controller reset): disconnect() and connect() again")
    return status


def warn_of_losses(watch: LossWatch, stats: Mapping[str, Any], port: str) -> None:
    """Logs a warning when the link lost something since the last look (`stats` is the arm's
    link_stats()): a dataset recorded meanwhile may hold the gap."""
    grown = watch.look(stats)
    if grown:
        logger.warning("the link to the arm at %s lost: %s", port, describe_losses(grown))
