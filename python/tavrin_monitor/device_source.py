"""An arm watched through a connection of the monitor's own: no session, no commands, only the
telemetry, the link's counters and the motor feedback request."""

from __future__ import annotations

import errno
import math
import os
import time
from typing import Any, Mapping

import tavrin_usb
from tavrin_monitor.counter_window import CounterWindow
from tavrin_monitor.feedback_poller import FeedbackPoller
from tavrin_monitor.snapshot import (
    JOINT_COUNT,
    LOSS_ROWS,
    Axis,
    Gripper,
    Link,
    LinkRates,
    Rate,
    Snapshot,
)
from tavrin_monitor.source import DeviceHeld
from tavrin_vocabulary.joints import efforts, positions, velocities

# A device that cannot be opened is tried again this often, until it appears; once open, the
# arm's auto_reconnect reopens it by itself.
CONNECT_RETRY_S = 0.5
# How the system words a device that another program has locked to itself.
_BUSY = os.strerror(errno.EBUSY)


class DeviceSource:
    """Owned by the view's thread; the only other thread is the FeedbackPoller's."""

    def __init__(self, device: str, feedback_interval_s: float = 1.0) -> None:
        config = tavrin_usb.Config()
        config.device = device
        config.auto_reconnect = True
        # A failed feedback read then says so, instead of handing back a record of zeros.
        config.raise_errors = True
        self._device = device
        self._arm = tavrin_usb.Arm(config)
        self._window = CounterWindow()
        self._poller = FeedbackPoller(self._arm, feedback_interval_s)
        self._opened = False  # a connect() has succeeded; the arm reconnects by itself since
        self._next_connect_s = 0.0
        self._ever_connected = False  # status has come at least once

    def snapshot(self) -> Snapshot:
        """Raises DeviceHeld when another program holds the device at the first open."""
        now = time.monotonic()
        source = f"device {self._device}"
        if not self._opened and not self._try_connect(now):
            return Snapshot(source, Link.WAITING, detail=self._arm.last_connect_error)
        stats = self._arm.link_stats()
        connected = self._arm.is_connected()
        self._ever_connected = self._ever_connected or connected
        totals = shown_totals(stats)
        self._window.add(now, totals)
        age = stats["last_arm_status_age_s"]
        if connected:
            link, detail = Link.CONNECTED, ""
        elif self._ever_connected:
            link, detail = Link.LOST, f"reopening {self._device} until it is back"
        else:
            link, detail = Link.WAITING, "opened; no status yet"
        seen = stats["arm_status_received"] > 0
        status = self._arm.get_arm_status() if seen else None
        return Snapshot(
            source, link, detail=detail,
            mode=status["mode"] if status else None,
            seq=status["seq"] if status else None,
            joints=_joints(status, self._poller.temperatures(now)) if status else (),
            gripper=_gripper(status["gripper"]) if status else None,
            status_rate_hz=self._window.per_s("arm_status"),
            status_age_s=None if math.isinf(age) else age,
            connects=stats["connects"],
            rates=self._rates(totals))

    def close(self) -> None:
        # Disconnecting first ends a feedback request in flight at once.
        self._arm.disconnect()
        self._poller.stop()

    def _try_connect(self, now: float) -> bool:
        if now < self._next_connect_s:
            return False
        self._next_connect_s = now + CONNECT_RETRY_S
        if not self._arm.connect():
            error = self._arm.last_connect_error
            if _BUSY in error:
                raise DeviceHeld(error)
            return False
        self._opened = True
        self._poller.start()
        return True

    def _rates(self, totals: Mapping[str, int]) -> LinkRates:
        return LinkRates.of(lambda name: Rate(self._window.per_s(name), totals[name]))


def shown_totals(stats: Mapping[str, Any]) -> dict[str, int]:
    """The counts the screen shows, each row of losses the sum of its counters."""
    shown = {"arm_status": stats["arm_status_received"], "frames": stats["frames_received"]}
    for row, (_, counters) in LOSS_ROWS.items():
        shown[row] = sum(stats[name] for name in counters)
    return shown


def _joints(status: Mapping[str, Any], temperatures: tuple[float, ...]) -> tuple[Axis, ...]:
    axes = zip(positions(status), velocities(status), efforts(status))
    return tuple(Axis(q, dq, tau, temperatures[i] if temperatures else None)
                 for i, (q, dq, tau) in zip(range(JOINT_COUNT), axes))


def _gripper(gripper: Mapping[str, Any]) -> Gripper:
    return Gripper(float(gripper["q"]), float(gripper["dq"]), float(gripper["tau"]),
                   float(gripper["temp_c"]), bool(gripper["enabled"]))
