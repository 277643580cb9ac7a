"""What the node does to the arm, free of ROS: joint commands become streamed commands at
once, a quiet command stream makes the arm hold, and the service requests report what the
controller answered."""

from __future__ import annotations

import threading
import time
from typing import Callable

import numpy as np

import tavrin_usb
from tavrin_ros2.joint_command import JointCommand
from tavrin_ros2.settings import Settings
from tavrin_vocabulary.joints import GRIPPER, JOINTS, positions
from tavrin_vocabulary.modes import ArmMode, mode_name

MIT_WITH_GRAVITY = 0x05
# Control type 0 makes the controller hold where the joint is, with its own stiff loop.
HOLD_WITH_GRAVITY = 0x04
HOLD = 0x00
ALL_JOINTS = (1 << JOINTS) - 1
# Long enough for a few resends on a lossy link, short enough for a service caller.
REQUEST_TIMEOUT_S = 2.0
# The library reports that the controller answered, not what it answered for these requests;
# the mode in its status, streamed every millisecond, tells whether it did it.
MODE_CHANGE_TIMEOUT_S = 0.5
_LIBRARY_MODE = {"mit": "mit", "position_velocity": "posvel"}

Outcome = tuple[bool, str]


class ArmDriver:
    """Called from several threads: commands from the subscription's, the quiet check from
    the publishing tick's, service requests from the services'. `_lock` guards the targets and
    the hold state; the arm's own calls are safe from any thread."""

    def __init__(self, arm: tavrin_usb.Arm, settings: Settings,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self._arm = arm
        self._mode = settings.command_mode
        self._timeout = settings.command_timeout
        self._speed_limit = settings.speed_limit
        self._clock = clock
        self._kp = np.array(settings.kp, dtype=np.float32)
        self._kd = np.array(settings.kd, dtype=np.float32)
        self._lock = threading.Lock()
        self._q = np.zeros(JOINTS + 1, dtype=np.float32)  # guarded by _lock
        self._dq = np.zeros(JOINTS + 1, dtype=np.float32)  # guarded by _lock
        self._tau = np.zeros(JOINTS + 1, dtype=np.float32)  # guarded by _lock
        self._last_command_at: float | None = None  # guarded by _lock
        # True while the controller holds by itself: nothing streamed since the last hold,
        # session change or motion of its own, so the next command starts from where it is.
        self._holding = True  # guarded by _lock
        self._gripper_commanded = False  # guarded by _lock
        self._session_opened = threading.Event()  # the services' and diagnostics' threads

    @property
    def session_opened(self) -> bool:
        """Whether this driver opened the session that is (or was, before a reconnect) open."""
        return self._session_opened.is_set()

    def command(self, command: JointCommand) -> None:
        status = self._arm.get_arm_status()
        with self._lock:
            if self._holding:
                self._q[:] = positions(status)
                self._dq[:] = 0.0
                self._tau[:] = 0.0
            for k, axis in enumerate(command.axes):
                self._q[axis] = command.position[k]
                self._dq[axis] = command.velocity[k] if command.velocity else 0.0
                self._tau[axis] = command.effort[k] if command.effort else 0.0
            joints = [axis for axis in command.axes if axis < JOINTS]
            if joints:
                self._send_joints(joints, command.velocity is not None)
            if GRIPPER in command.axes:
                self._gripper_commanded = True
                self._arm.send_gripper_command(
                    float(self._q[GRIPPER]), float(self._dq[GRIPPER]), float(self._tau[GRIPPER]),
                    float(self._kp[GRIPPER]), float(self._kd[GRIPPER]), MIT_WITH_GRAVITY)
            self._last_command_at = self._clock()
            self._holding = False

    def _send_joints(self, joints: list[int], with_velocity: bool) -> None:
        if self._mode == "mit":
            self._arm.send_mit_command(self._q[:JOINTS], self._dq[:JOINTS], self._tau[:JOINTS],
                                       self._kp[:JOINTS], self._kd[:JOINTS], MIT_WITH_GRAVITY)
            return
        # Position-velocity takes a speed, not a velocity: a command without one moves at the
        # configured limit, and only the joints it names are touched.
        speed = np.abs(self._dq[:JOINTS]) if with_velocity else np.full(
            JOINTS, self._speed_limit, dtype=np.float32)
        mask = sum(1 << joint for joint in joints)
        self._arm.send_posvel_command(self._q[:JOINTS], speed, mask)

    def hold_if_quiet(self) -> bool:
        """Holds the arm where it is once no command has come for command_timeout; returns
        whether it sent a hold. While the controller moves by itself (homing) or has no
        motors enabled nothing is sent, as the controller holds at the end of its motion."""
        with self._lock:
            if self._holding or self._last_command_at is None:
                return False
            if self._clock() - self._last_command_at < self._timeout:
                return False
            self._holding = True
            status = self._arm.get_arm_status()
            if status["mode"] != ArmMode.ENABLED:
                return False
            zeros = np.zeros(JOINTS, dtype=np.float32)
            if self._mode == "mit":
                self._arm.send_mit_command(status["q"], zeros, zeros, self._kp[:JOINTS],
                                           self._kd[:JOINTS], HOLD_WITH_GRAVITY)
            else:
                self._arm.send_posvel_command(
                    status["q"], np.full(JOINTS, self._speed_limit, dtype=np.float32),
                    ALL_JOINTS)
            if self._gripper_commanded:
                self._arm.send_gripper_command(positions(status)[GRIPPER], 0.0, 0.0,
                                               float(self._kp[GRIPPER]),
                                               float(self._kd[GRIPPER]), HOLD)
            return True

    def _controller_holds(self) -> None:
        with self._lock:
            self._holding = True

    def start_session(self) -> Outcome:
        if not self._arm.is_connected():
            return False, "the arm is disconnected"
        self._controller_holds()
        if not self._arm.start_session(timeout=REQUEST_TIMEOUT_S):
            return False, f"the controller did not answer start_session within " \
                          f"{REQUEST_TIMEOUT_S:g} s"
        self._session_opened.set()
        mode = _LIBRARY_MODE[self._mode]
        refused = [joint for joint in range(JOINTS)
                   if not self._arm.set_motor_control_mode(joint, mode,
                                                           timeout=REQUEST_TIMEOUT_S)]
        if refused:
            return False, f"session started, but the controller refused {mode} mode for " \
                          f"joints {refused}"
        shown = self._wait_for_mode(lambda m: m != ArmMode.IDLE)
        if shown != ArmMode.ENABLED:
            return False, f"the controller answered, but the arm is " \
                          f"{mode_name(shown)}"
        return True, f"session started, every joint in {mode} mode"

    def stop_session(self) -> Outcome:
        if not self._arm.is_connected():
            return False, "the arm is disconnected"
        self._controller_holds()
        if not self._arm.stop_session(timeout=REQUEST_TIMEOUT_S):
            return False, f"the controller did not answer stop_session within " \
                          f"{REQUEST_TIMEOUT_S:g} s"
        self._session_opened.clear()
        shown = self._wait_for_mode(lambda m: m in (ArmMode.IDLE, ArmMode.EMERGENCY_STOP))
        if shown not in (ArmMode.IDLE, ArmMode.EMERGENCY_STOP):
            return False, f"the controller answered, but the arm is " \
                          f"{mode_name(shown)}"
        return True, "session stopped, motors disabled"

    def home(self) -> Outcome:
        refusal = self._refusal_for_motion()
        if refusal:
            return False, refusal
        self._controller_holds()
        if not self._arm.home_all(timeout=REQUEST_TIMEOUT_S):
            return False, f"the controller did not answer home_all within {REQUEST_TIMEOUT_S:g} s"
        shown = self._wait_for_mode(lambda m: m == ArmMode.HOMING)
        if shown != ArmMode.HOMING:
            return False, f"the controller answered, but the arm is " \
                          f"{mode_name(shown)}, not homing"
        return True, "the controller is homing: every joint ramps to zero in about a second"

    def clear_faults(self) -> Outcome:
        if not self._arm.is_connected():
            return False, "the arm is disconnected"
        self._controller_holds()
        if not self._arm.clear_faults(timeout=REQUEST_TIMEOUT_S):
            return False, f"the controller did not answer clear_faults within " \
                          f"{REQUEST_TIMEOUT_S:g} s"
        shown = self._wait_for_mode(lambda m: m != ArmMode.EMERGENCY_STOP)
        if shown == ArmMode.EMERGENCY_STOP:
            return False, "the controller answered, but the emergency stop is still active"
        return True, f"faults cleared, the arm is {mode_name(shown)}"

    def emergency_stop(self) -> Outcome:
        self._controller_holds()
        self._arm.emergency_stop()
        if not self._arm.is_connected():
            return True, "emergency stop sent; the arm is disconnected, so it goes out first " \
                         "when the device is back"
        if self._wait_for_mode(lambda m: m == ArmMode.EMERGENCY_STOP) != \
                ArmMode.EMERGENCY_STOP:
            return True, "emergency stop sent; the arm does not report it yet"
        return True, "emergency stop sent and active; ~/clear_faults restores the session"

    def _wait_for_mode(self, reached: Callable[[int], bool]) -> int:
        """The arm's mode once `reached` holds for it, or when the wait ends: each status that
        arrives is looked at as it comes."""
        deadline = time.monotonic() + MODE_CHANGE_TIMEOUT_S
        mode = self._arm.get_arm_status()["mode"]
        while not reached(mode):
            remaining = deadline - time.monotonic()
            status = self._arm.wait_for_status(remaining) if remaining > 0 else None
            if status is None:
                return self._arm.get_arm_status()["mode"]
            mode = status["mode"]
        return mode

    def _refusal_for_motion(self) -> str:
        """Why the controller would not move now, from its status; '' when it would."""
        if not self._arm.is_connected():
            return "the arm is disconnected"
        mode = self._arm.get_arm_status()["mode"]
        if mode == ArmMode.IDLE:
            return "no session is open: call ~/start_session first"
        if mode == ArmMode.EMERGENCY_STOP:
            return "the emergency stop is active: call ~/clear_faults first"
        return ""

    def stop(self) -> None:
        """At the end: stops the session if this driver opened it."""
        if self.session_opened and self._arm.is_connected():
            self._arm.stop_session(timeout=REQUEST_TIMEOUT_S)
            self._session_opened.clear()
