"""Waiting, without polling, until an opened arm's telemetry flows."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import tavrin_usb


def wait_for_telemetry(arm: tavrin_usb.Arm, timeout_s: float) -> bool:
    """Whether the connected `arm` receives status within `timeout_s` seconds (at once when it
    already does). False at once when it is not connected, or its device is lost without
    auto_reconnect. Ctrl-C ends the wait."""
    return arm.is_connected() or arm.wait_for_status(timeout_s) is not None

