"""A camera that makes its frames itself, registered with LeRobot as "tavrin_test_pattern",
so that a follower's camera path runs without a camera."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from lerobot.cameras import Camera, CameraConfig


@CameraConfig.register_subclass("tavrin_test_pattern")
@dataclass
class PatternCameraConfig(CameraConfig):
    pass


class PatternCamera(Camera):
    """Frame n is filled with n % 256."""

    def __init__(self, config: PatternCameraConfig) -> None:
        super().__init__(config)
        self._connected = False
        self.frames = 0

    @property
    def is_connected(self) -> bool:
        return self._connected

    @staticmethod
    def find_cameras() -> list[dict[str, Any]]:
        return []

    def connect(self, warmup: bool = True) -> None:
        self._connected = True

    def read(self) -> npt.NDArray[np.uint8]:
        assert self._connected and self.height is not None and self.width is not None
        frame = np.full((self.height, self.width, 3), self.frames % 256, dtype=np.uint8)
        self.frames += 1
        return frame

    def async_read(self, timeout_ms: float = 200) -> npt.NDArray[np.uint8]:
        return self.read()

    def disconnect(self) -> None:
        self._connected = False
