"""The follower: LeRobot robot type "tavrin"."""

from __future__ import annotations

import logging
import math
from typing import Any

import numpy as np

import tavrin_usb
from lerobot.cameras import make_cameras_from_configs
from lerobot.robots import Robot
from lerobot.robots.utils import ensure_safe_goal_position
from lerobot.utils.decorators import check_if_already_connected, check_if_not_connected
from tavrin_vocabulary.modes import ArmMode

from lerobot_robot_tavrin import arm_link
from lerobot_robot_tavrin.config_tavrin_follower import TavrinFollowerConfig
from lerobot_robot_tavrin.errors import ArmEmergencyStopError, ArmRefusedError
from lerobot_robot_tavrin.held_arm import HeldArm
from lerobot_robot_tavrin.joints import (
    JOINTS,
    axis_names,
    position_features,
    positions_of,
    state_features,
    state_of,
)
from lerobot_robot_tavrin.setpoints import Gains, StepSetpoints, StreamedSetpoints

logger = logging.getLogger(__name__)


class TavrinFollower(HeldArm, Robot):
    """The arm driven by LeRobot's actions: a session with every joint in MIT mode (gravity
    compensated), targets clamped by max_relative_target, and the motion between two actions
    streamed at stream_hz along a smooth path.

    is_connected is true from connect() to disconnect(). When the arm goes quiet meanwhile
    (unplugged, reset), get_observation and send_action raise DeviceNotConnectedError, and
    disconnect() still releases it. Called from one thread, LeRobot's loop."""

    config_class = TavrinFollowerConfig
    name = "tavrin"

    def __init__(self, config: TavrinFollowerConfig) -> None:
        super().__init__(config)
        self.config = config
        self.cameras = make_cameras_from_configs(config.cameras)
        self._axes = axis_names(config.use_gripper)  # set once
        self._gains = Gains(config.kp, config.kd)  # read-only; shared with the set-point thread
        self._setpoints: StepSetpoints | StreamedSetpoints | None = None  # the caller's thread
        self._target = np.zeros(len(self._axes))  # the caller's thread: the last target sent

    @property
    def observation_features(self) -> dict[str, Any]:
        cameras = {name: (camera.height, camera.width, 3)
                   for name, camera in self.config.cameras.items()}
        return {**state_features(self.config.use_gripper, self.config.with_velocity_and_effort),
                **cameras}

    @property
    def action_features(self) -> dict[str, type]:
        return position_features(self.config.use_gripper)

    @check_if_already_connected
    def connect(self, calibrate: bool = True) -> None:
        port = self.config.port
        arm = arm_link.open_arm(port, self.config.timeout_s)
        try:
            arm_link.request(port, "start_session",
                             lambda: arm.start_session(timeout=self.config.timeout_s))
            self._hold(arm)
            self.configure()
            status = arm_link.live_status(arm, port)
            if status["mode"] == ArmMode.EMERGENCY_STOP:
                raise ArmEmergencyStopError(arm_link.emergency_stop_message(port))
            # Hold where the arm is until the first action.
            self._target = np.array(positions_of(status, self.config.use_gripper))
            if self.config.stream_hz > 0:
                self._setpoints = StreamedSetpoints(arm, self._target, self._gains,
                                                    self.config.stream_hz, self.config.max_speed)
            else:
                self._setpoints = StepSetpoints(arm, self._target, self._gains)
            for camera in self.cameras.values():
                camera.connect()
        except BaseException:
            self._release(stop_session=True)
            arm.disconnect()
            raise
        logger.info("%s connected to %s", self, port)

    def configure(self) -> None:
        assert self._arm is not None
        arm = self._arm
        for joint in range(JOINTS):
            arm_link.request(self.config.port, f"MIT mode for joint_{joint + 1}",
                             lambda j=joint: arm.set_motor_control_mode(
                                 j, "mit", timeout=self.config.timeout_s))

    @check_if_not_connected
    def get_observation(self) -> dict[str, Any]:
        assert self._arm is not None
        status = arm_link.live_status(self._arm, self.config.port)
        self._warn_of_losses(self.config.port)
        observation: dict[str, Any] = state_of(status, self.config.use_gripper,
                                               self.config.with_velocity_and_effort)
        for name, camera in self.cameras.items():
            observation[name] = camera.async_read()
        return observation

    @check_if_not_connected
    def send_action(self, action: dict[str, Any]) -> dict[str, float]:
        """Sends the action's positions (rad; an axis it leaves out keeps its last target),
        each first brought within max_relative_target of the present position; returns all
        the targets sent."""
        assert self._arm is not None and self._setpoints is not None
        port = self.config.port
        status = arm_link.live_status(self._arm, port)
        if status["mode"] == ArmMode.EMERGENCY_STOP:
            raise ArmEmergencyStopError(arm_link.emergency_stop_message(port))
        if status["mode"] == ArmMode.IDLE:
            raise ArmRefusedError(f"the arm at {port} has no session any more (its controller "
                                  f"restarted?): disconnect() and connect() again")
        goal = {name: float(action.get(f"{name}.pos", self._target[i]))
                for i, name in enumerate(self._axes)}
        bad = [name for name, value in goal.items() if not math.isfinite(value)]
        if bad:
            raise ValueError(f"action has no finite position for {', '.join(bad)}: {action}")
        limit = self.config.max_relative_target
        if limit is not None:
            present = positions_of(status, self.config.use_gripper)
            goal = ensure_safe_goal_position(
                {name: (goal[name], present[i]) for i, name in enumerate(self._axes)}, limit)
        self._target = np.array([goal[name] for name in self._axes])
        self._setpoints.retarget(self._target)
        return {f"{name}.pos": goal[name] for name in self._axes}

    @check_if_not_connected
    def disconnect(self) -> None:
        arm = self._arm
        assert arm is not None
        try:
            self._release(stop_session=self.config.disable_torque_on_disconnect)
        finally:
            arm.disconnect()
        logger.info("%s disconnected", self)

    def _release(self, stop_session: bool) -> None:
        """Stops the stream, the cameras and (if asked) the session, whatever failed before;
        leaves the Arm itself to its caller, which disconnects it."""
        arm, setpoints, self._arm, self._setpoints = self._arm, self._setpoints, None, None
        if setpoints is not None:
            setpoints.stop()
        for camera in self.cameras.values():
            if camera.is_connected:
                camera.disconnect()
        if stop_session and arm is not None and arm_link.is_live(arm):
            try:
                arm.stop_session(timeout=self.config.timeout_s)
            except tavrin_usb.TavrinError as failure:
                # A failing disconnect would hide what ended the run; the arm's own watchdog
                # and brakes take over.
                logger.warning("%s: stop_session failed at disconnect: %s", self, failure)
