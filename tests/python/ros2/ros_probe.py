"""The test's own ROS 2 node, in a context of its own on the test's domain: it records
joint_states and diagnostics, publishes joint commands and calls the driver's services."""

from __future__ import annotations

import threading
import time
from typing import Callable, Sequence, TypeVar

import rclpy
from diagnostic_msgs.msg import DiagnosticArray, DiagnosticStatus
from rclpy.client import Client
from rclpy.executors import SingleThreadedExecutor
from rclpy.qos import QoSProfile
from rclpy.task import Future
from sensor_msgs.msg import JointState
from std_srvs.srv import Trigger

# Generous for a busy two-core machine.
DEADLINE = 20.0
T = TypeVar("T")
SERVICES = ("start_session", "stop_session", "home", "clear_faults", "emergency_stop")


class Probe:
    def __init__(self, domain_id: int, driver: str = "/tavrin_arm",
                 joint_states: str = "/joint_states") -> None:
        self.driver = driver
        self.context = rclpy.Context()
        rclpy.init(context=self.context, domain_id=domain_id)
        self.node = rclpy.create_node("probe", context=self.context)
        self._changed = threading.Condition()
        self._closed = threading.Event()
        # Made before the driver starts: a server that has not yet discovered a client's
        # response reader drops its answer, so a client made just before a call can lose it.
        self._clients: dict[str, Client] = {
            name: self.node.create_client(Trigger, f"{driver}/{name}") for name in SERVICES}
        self.joint_states: list[tuple[float, JointState]] = []  # guarded by _changed
        self.diagnostics: list[DiagnosticStatus] = []  # guarded by _changed
        self.node.create_subscription(JointState, joint_states, self._on_joint_state,
                                      QoSProfile(depth=1000))
        self.node.create_subscription(DiagnosticArray, "/diagnostics", self._on_diagnostics, 10)
        self._commands = self.node.create_publisher(JointState, f"{driver}/joint_commands", 10)
        self._executor = SingleThreadedExecutor(context=self.context)
        self._executor.add_node(self.node)
        self._spinner = threading.Thread(target=self._executor.spin, daemon=True)
        self._spinner.start()

    def close(self) -> None:
        self._closed.set()
        self._executor.shutdown()
        self.node.destroy_node()
        self.context.try_shutdown()
        self._spinner.join(timeout=DEADLINE)

    def _on_joint_state(self, message: JointState) -> None:
        with self._changed:
            self.joint_states.append((time.time(), message))
            self._changed.notify_all()

    def _on_diagnostics(self, message: DiagnosticArray) -> None:
        with self._changed:
            self.diagnostics.extend(s for s in message.status if s.name.startswith(self.driver))
            self._changed.notify_all()

    def wait_for(self, what: str, value: Callable[[], T | None],
                 deadline: float = DEADLINE) -> T:
        """Waits until `value()` (called under the probe's lock) is not None, and returns it."""
        with self._changed:
            result = None

            def ready() -> bool:
                nonlocal result
                result = value()
                return result is not None and result is not False
            if not self._changed.wait_for(ready, timeout=deadline):
                raise AssertionError(f"no {what} within {deadline:g} s")
            return result  # type: ignore[return-value]

    def wait_for_nothing(self, seconds: float) -> bool:
        """Paces a loop: waits `seconds` unless the probe closes first (then True)."""
        return self._closed.wait(seconds)

    def positions(self, deadline: float = DEADLINE) -> list[float]:
        """The positions of the next joint_states message."""
        seen = len(self.joint_states)
        return self.wait_for("joint_states message", lambda: list(
            self.joint_states[seen][1].position) if len(self.joint_states) > seen else None,
            deadline)

    def wait_for_position(self, predicate: Callable[[Sequence[float]], bool], what: str,
                          deadline: float = DEADLINE) -> list[float]:
        seen = len(self.joint_states)

        def found() -> list[float] | None:
            for _, message in self.joint_states[seen:]:
                if predicate(message.position):
                    return list(message.position)
            return None
        return self.wait_for(what, found, deadline)

    def wait_for_diagnostics(self, predicate: Callable[[DiagnosticStatus], bool], what: str,
                             deadline: float = DEADLINE) -> DiagnosticStatus:
        seen = len(self.diagnostics)
        return self.wait_for(what, lambda: next(
            (s for s in self.diagnostics[seen:] if predicate(s)), None), deadline)

    def command(self, names: Sequence[str], position: Sequence[float],
                velocity: Sequence[float] = (), effort: Sequence[float] = ()) -> None:
        self._commands.publish(JointState(name=list(names), position=list(position),
                                          velocity=list(velocity), effort=list(effort)))

    def wait_for_command_subscriber(self, deadline: float = DEADLINE) -> None:
        end = time.monotonic() + deadline
        while self._commands.get_subscription_count() == 0:
            if time.monotonic() > end:
                raise AssertionError(f"nothing subscribed to {self.driver}/joint_commands")
            time.sleep(0.01)

    def call(self, service: str, deadline: float = DEADLINE) -> Trigger.Response:
        return self.call_async(service, deadline).answer(deadline)

    def call_async(self, service: str, deadline: float = DEADLINE) -> PendingCall:
        client = self._clients[service]
        if not client.wait_for_service(timeout_sec=deadline):
            raise AssertionError(f"no service {self.driver}/{service} within {deadline:g} s")
        return PendingCall(f"{self.driver}/{service}", client.call_async(Trigger.Request()))


class PendingCall:
    def __init__(self, name: str, future: Future) -> None:
        self.name = name
        self._future = future
        self._answered = threading.Event()
        future.add_done_callback(lambda _: self._answered.set())

    @property
    def answered(self) -> bool:
        return self._answered.is_set()

    def answer(self, deadline: float = DEADLINE) -> Trigger.Response:
        if not self._answered.wait(deadline):
            raise AssertionError(f"{self.name} did not answer within {deadline:g} s")
        return self._future.result()
