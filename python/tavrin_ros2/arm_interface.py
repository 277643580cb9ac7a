"""The node's topics, services and timers, each calling into the ArmDriver."""

from __future__ import annotations

import array
import math
from typing import Any, Callable

from diagnostic_msgs.msg import DiagnosticArray, DiagnosticStatus, KeyValue
from rclpy.callback_groups import MutuallyExclusiveCallbackGroup
from rclpy.node import Node
from sensor_msgs.msg import JointState
from std_srvs.srv import Trigger

import tavrin_usb
from tavrin_ros2 import link_health
from tavrin_ros2.arm_driver import ArmDriver, Outcome
from tavrin_ros2.fresh_status import FreshStatus
from tavrin_ros2.joint_command import CommandRejected, parse_joint_command
from tavrin_ros2.settings import Settings
from tavrin_ros2.ticker import Ticker
from tavrin_vocabulary.joints import efforts, positions, velocities

DIAGNOSTICS_PERIOD_S = 1.0
_LEVELS = {link_health.OK: DiagnosticStatus.OK, link_health.WARN: DiagnosticStatus.WARN,
           link_health.ERROR: DiagnosticStatus.ERROR}


class ArmInterface:
    """joint_states go out from a thread of their own; commands, the requests, the emergency
    stop and diagnostics each have a callback group of their own on a multi-threaded executor,
    so that a service waiting for the controller delays none of the others."""

    def __init__(self, node: Node, arm: tavrin_usb.Arm, driver: ArmDriver,
                 settings: Settings) -> None:
        self._node = node
        self._arm = arm
        self._driver = driver
        self._names = list(settings.joint_names)
        self._device = settings.device
        self._logger = node.get_logger()
        self._fresh = FreshStatus()
        self._clock = node.get_clock()
        # One message, refilled on each tick by the one thread that publishes it.
        self._message = JointState(name=list(settings.joint_names))  # publishing thread
        self._last_stamp = 0  # publishing thread: the last joint_states stamp, in ns
        self._previous_stats = arm.link_stats()  # diagnostics timer
        self._was_connected = True  # diagnostics timer
        self._joint_states = node.create_publisher(JointState, "joint_states", 10)
        self._diagnostics = node.create_publisher(DiagnosticArray, "/diagnostics", 10)
        self._command_subscription = node.create_subscription(
            JointState, "~/joint_commands", self._on_command, 10,
            callback_group=MutuallyExclusiveCallbackGroup())
        requests = MutuallyExclusiveCallbackGroup()
        self._services = [
            node.create_service(Trigger, f"~/{name}", self._serve(name, action),
                                callback_group=requests)
            for name, action in (("start_session", driver.start_session),
                                 ("stop_session", driver.stop_session),
                                 ("home", driver.home),
                                 ("clear_faults", driver.clear_faults))]
        # Never behind a request that waits for the controller.
        self._services.append(node.create_service(
            Trigger, "~/emergency_stop", self._serve("emergency_stop", driver.emergency_stop),
            callback_group=MutuallyExclusiveCallbackGroup()))
        # An executor's timer would share the executor's threads and its cost per callback,
        # which kept it well below 500 Hz here.
        self._ticker = Ticker(arm, settings.publish_rate, self._publish, "joint_states")
        self._diagnosis = node.create_timer(DIAGNOSTICS_PERIOD_S, self._diagnose,
                                            callback_group=MutuallyExclusiveCallbackGroup())

    def start(self) -> None:
        self._ticker.start()

    def close(self) -> None:
        """Stops publishing and commanding; the services go with the node."""
        self._ticker.stop()
        self._node.destroy_timer(self._diagnosis)
        self._node.destroy_subscription(self._command_subscription)

    def _publish(self, latest: dict[str, Any], age: float) -> None:
        status = self._fresh.take(latest)
        if status is not None:
            now = self._clock.now().nanoseconds
            # Stamped with when the status came off the wire, on the node's clock.
            stamp = now - int(age * 1e9) if math.isfinite(age) else now
            # The age and the clock are read with Python between them, where another thread
            # may run for a while: that delay must not put a stamp before the one already sent.
            stamp = max(stamp, self._last_stamp)
            self._last_stamp = stamp
            message = self._message
            message.header.stamp.sec, message.header.stamp.nanosec = divmod(stamp, 10**9)
            message.position = array.array("d", positions(status))
            message.velocity = array.array("d", velocities(status))
            message.effort = array.array("d", efforts(status))
            self._joint_states.publish(message)
        self._driver.hold_if_quiet()

    def _on_command(self, message: JointState) -> None:
        try:
            command = parse_joint_command(self._names, message.name, message.position,
                                          message.velocity, message.effort)
        except CommandRejected as error:
            self._logger.warning(f"joint command rejected, nothing sent: it {error}",
                                 throttle_duration_sec=1.0)
            return
        self._driver.command(command)

    def _serve(self, name: str, action: Callable[[], Outcome]
               ) -> Callable[[Trigger.Request, Trigger.Response], Trigger.Response]:
        def serve(request: Trigger.Request, response: Trigger.Response) -> Trigger.Response:
            response.success, response.message = action()
            # rclpy's logger takes one severity per call site.
            if response.success:
                self._logger.info(f"{name}: {response.message}")
            else:
                self._logger.warning(f"{name}: {response.message}")
            return response
        return serve

    def _diagnose(self) -> None:
        stats = self._arm.link_stats()
        connected = self._arm.is_connected()
        if connected != self._was_connected:
            if connected:
                self._logger.info("the arm is back")
            else:
                self._logger.warning(f"the arm is disconnected: no status from {self._device}")
            self._was_connected = connected
        if (connected and stats["connects"] > self._previous_stats["connects"]
                and self._driver.session_opened):
            # A controller that restarted has no session: open again the one this node had.
            ok, message = self._driver.start_session()
            if ok:
                self._logger.info(f"reconnected; start_session: {message}")
            else:
                self._logger.error(f"reconnected; start_session: {message}")
        health = link_health.assess(self._previous_stats, stats, connected,
                                    self._arm.get_arm_status()["mode"])
        self._previous_stats = stats
        report = DiagnosticArray()
        report.header.stamp = self._node.get_clock().now().to_msg()
        report.status = [DiagnosticStatus(
            level=_LEVELS[health.level],
            name=f"{self._node.get_fully_qualified_name()}: arm",
            message=health.message, hardware_id=self._device,
            values=[KeyValue(key=key, value=value) for key, value in health.values])]
        self._diagnostics.publish(report)
