"""The leader's configuration, registered with LeRobot as teleoperator type "tavrin_leader"."""

from __future__ import annotations

from dataclasses import dataclass

from lerobot.teleoperators import TeleoperatorConfig


@TeleoperatorConfig.register_subclass("tavrin_leader")
@dataclass
class TavrinLeaderConfig(TeleoperatorConfig):
    # The leader arm's serial device, best its /dev/serial/by-id/ name.
    port: str
    use_gripper: bool = True
    # How long connect waits for the arm's status and for each answer (s).
    timeout_s: float = 1.0

    def __post_init__(self) -> None:
        if not self.timeout_s > 0:
            raise ValueError("timeout_s must be above 0")
