"""How the follower's targets reach the arm: streamed from a thread of their own at a high
rate along the interpolator's path (the default), or each sent once as it comes, a step."""

from __future__ import annotations

import threading
import time

import numpy as np

import tavrin_usb
from lerobot_robot_tavrin.interpolator import Interpolator, Vector
from lerobot_robot_tavrin.joints import JOINTS

# MIT with the controller's gravity compensation, so the gains only track the motion.
MIT_WITH_GRAVITY = 0x05

class Gains:
    """kp and kd of the six joints and the gripper; read-only, so that the streaming thread may
    read them while the caller's holds them too."""

    def __init__(self, kp: list[float], kd: list[float]) -> None:
        self.kp = np.array(kp, dtype=np.float32)
        self.kd = np.array(kd, dtype=np.float32)
        self.kp.setflags(write=False)
        self.kd.setflags(write=False)


def send(arm: tavrin_usb.Arm, position: Vector, velocity: Vector, gains: Gains) -> None:
    """One set-point: the joints' MIT command and, when `position` has a seventh axis, the
    gripper's."""
    zeros = np.zeros(JOINTS, dtype=np.float32)
    arm.send_mit_command(position[:JOINTS].astype(np.float32),
                         velocity[:JOINTS].astype(np.float32), zeros, gains.kp[:JOINTS],
                         gains.kd[:JOINTS], MIT_WITH_GRAVITY)
    if len(position) > JOINTS:
        arm.send_gripper_command(float(position[JOINTS]), float(velocity[JOINTS]), 0.0,
                                 float(gains.kp[JOINTS]), float(gains.kd[JOINTS]),
                                 MIT_WITH_GRAVITY)


class StepSetpoints:
    """Each target goes to the arm at once, as it is: the arm jumps toward it at every frame.
    Called from the caller's thread only."""

    def __init__(self, arm: tavrin_usb.Arm, start: Vector, gains: Gains) -> None:
        self._arm = arm  # caller's thread
        self._gains = gains  # immutable
        send(arm, start, np.zeros_like(start), gains)

    def retarget(self, target: Vector) -> None:
        send(self._arm, target, np.zeros_like(target), self._gains)

    def stop(self) -> None:
        pass


class StreamedSetpoints:
    """A thread streams a set-point every 1/hz seconds on the arm's clock-paced control loop,
    each the interpolator's point for that moment. retarget() and stop() come from the
    caller's thread; `_lock` guards the interpolator, which both threads use."""

    def __init__(self, arm: tavrin_usb.Arm, start: Vector, gains: Gains, hz: float,
                 max_speed: float) -> None:
        self._arm = arm  # both threads: the library's calls are safe from any thread
        self._gains = gains  # immutable
        self._lock = threading.Lock()
        self._interpolator = Interpolator(start, time.monotonic(), max_speed)  # guarded by _lock
        self._failure: BaseException | None = None  # written by the thread before it ends
        send(arm, start, np.zeros_like(start), gains)
        # Iterated by the thread; its stop() is for any thread.
        self._loop = arm.control_loop(hz, "clock")
        self._thread = threading.Thread(target=self._stream, name="tavrin-setpoints",
                                        daemon=True)  # caller's thread
        self._thread.start()

    def retarget(self, target: Vector) -> None:
        if not self._thread.is_alive():
            raise RuntimeError(f"the thread streaming set-points to the arm has ended"
                               f"{f': {self._failure!r}' if self._failure else ''}")
        with self._lock:
            self._interpolator.retarget(target, time.monotonic())

    def stop(self) -> None:
        """Ends the stream within about 50 ms; the arm keeps the last set-point."""
        self._loop.stop()
        self._thread.join()

    def _stream(self) -> None:
        try:
            for _ in self._loop:
                with self._lock:
                    position, velocity = self._interpolator.at(time.monotonic())
                send(self._arm, position, velocity, self._gains)
        except tavrin_usb.NotConnected as failure:
            # A lost arm ends the loop: no fault of this thread's, and the caller hears of it
            # at its next call.
            self._failure = failure
        except BaseException as failure:
            self._failure = failure
            raise
