"""The leader: LeRobot teleoperator type "tavrin_leader", an arm of the same kind moved by
hand."""

from __future__ import annotations

import logging

from lerobot.teleoperators import Teleoperator
from lerobot.utils.decorators import check_if_already_connected, check_if_not_connected
from tavrin_vocabulary.modes import ArmMode

from lerobot_robot_tavrin import arm_link
from lerobot_robot_tavrin.config_tavrin_leader import TavrinLeaderConfig
from lerobot_robot_tavrin.held_arm import HeldArm
from lerobot_robot_tavrin.joints import position_features, state_of

logger = logging.getLogger(__name__)


class TavrinLeader(HeldArm, Teleoperator):
    """Reads the arm's positions as the action; opens no session, so its motors stay off and
    a hand moves it (a session left open by an earlier program is stopped at connect).

    is_connected is true from connect() to disconnect(); get_action raises
    DeviceNotConnectedError once the arm has gone quiet meanwhile."""

    config_class = TavrinLeaderConfig
    name = "tavrin_leader"

    def __init__(self, config: TavrinLeaderConfig) -> None:
        super().__init__(config)
        self.config = config

    @property
    def action_features(self) -> dict[str, type]:
        return position_features(self.config.use_gripper)

    @property
    def feedback_features(self) -> dict[str, type]:
        return {}

    @check_if_already_connected
    def connect(self, calibrate: bool = True) -> None:
        port = self.config.port
        arm = arm_link.open_arm(port, self.config.timeout_s)
        try:
            mode = arm.get_arm_status()["mode"]
            if mode in (ArmMode.ENABLED, ArmMode.HOMING):
                logger.info("%s: stopping the session open on %s, so a hand can move it", self,
                            port)
                arm_link.request(port, "stop_session",
                                 lambda: arm.stop_session(timeout=self.config.timeout_s))
        except BaseException:
            arm.disconnect()
            raise
        self._hold(arm)
        logger.info("%s connected to %s", self, port)

    def configure(self) -> None:
        pass

    @check_if_not_connected
    def get_action(self) -> dict[str, float]:
        assert self._arm is not None
        status = arm_link.live_status(self._arm, self.config.port)
        self._warn_of_losses(self.config.port)
        return state_of(status, self.config.use_gripper, with_velocity_and_effort=False)

    def send_feedback(self, feedback: dict[str, float]) -> None:
        # The leader has no motors on to push back with.
        pass

    @check_if_not_connected
    def disconnect(self) -> None:
        arm, self._arm = self._arm, None
        assert arm is not None
        arm.disconnect()
        logger.info("%s disconnected", self)
