#!/usr/bin/env python3
"""Drives the arm in the modes other than MIT: position-velocity, velocity, hybrid and the gripper.

Connects, starts a session and homes; then switches the joints to each mode in turn with
set_motor_control_mode and streams that mode's commands at 100 Hz: position-velocity moves
every joint to a target at most at its speed limit, velocity turns every joint at a set speed
for a second, hybrid brings three joints back to zero with a speed and a torque limit while
the others hold, and the gripper opens and closes. It prints what each joint did against what
it was told and fails when a joint did not follow.

Against the simulated controller, `scripts/run_example.sh --modes` builds everything, starts
tavrin-sim and runs this program. Against a real arm:

    PYTHONPATH=build/python .venv/bin/python examples/control_modes.py --device /dev/ttyACM0
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import Callable

import numpy as np

try:
    import tavrin_usb
except ImportError:
    sys.exit("error: the tavrin_usb module is not importable; build it and set "
             "PYTHONPATH=build/python (scripts/run_example.sh does both), or pip install .")

JOINTS = 6
PERIOD = 0.01  # s between two streamed commands
HOMING_MODE = 2  # ArmStatus.mode of the simulated controller while it homes
POSVEL_TARGET = np.array([0.5, -0.4, 0.4, 0.8, -0.6, 1.0], dtype=np.float32)  # rad
POSVEL_SPEED = np.array([0.5, 0.4, 0.5, 1.0, 0.8, 1.0], dtype=np.float32)  # rad/s
VELOCITY = np.array([0.3, 0.3, -0.3, -0.5, 0.5, -0.5], dtype=np.float32)  # rad/s
VELOCITY_SECONDS = 1.0
HYBRID_MASK = 0b000111  # joints 0, 1 and 2; the others hold where velocity left them
HYBRID_SPEED = np.full(JOINTS, 0.6, dtype=np.float32)  # rad/s
HYBRID_TORQUE = np.full(JOINTS, 0.6, dtype=np.float32)  # of each joint's maximum torque
GRIPPER_KP, GRIPPER_KD = 2.0, 0.15
REACHED = 0.01  # rad: within this of a target counts as there
SETTLED = 0.05  # rad/s


class ExampleError(Exception):
    pass


def require(ok: bool, what: str) -> None:
    if not ok:
        raise ExampleError(f"{what} failed (no answer, or the controller refused)")


def stream_until(arm: tavrin_usb.Arm, send: Callable[[], None], done: Callable[[dict], bool],
                 seconds: float, what: str) -> list[dict]:
    """Sends a command every PERIOD until `done` holds for the latest status; returns the
    statuses seen on the way."""
    start = time.monotonic()
    seen = []
    while True:
        send()
        status = arm.get_arm_status()
        seen.append(status)
        if done(status):
            return seen
        if time.monotonic() - start > seconds:
            raise ExampleError(f"{what} did not happen within {seconds:g} s")
        time.sleep(PERIOD)


def switch(arm: tavrin_usb.Arm, joints: range | list[int], mode: str) -> None:
    for joint in joints:
        require(arm.set_motor_control_mode(joint, mode, timeout=1.0),
                f"set_motor_control_mode({joint}, '{mode}')")


def at(target: np.ndarray, mask: int = 0b111111) -> Callable[[dict], bool]:
    joints = [j for j in range(JOINTS) if mask >> j & 1]

    def reached(status: dict) -> bool:
        return bool(np.all(np.abs(status["q"][joints] - target[joints]) < REACHED)
                    and np.all(np.abs(status["dq"][joints]) < SETTLED))
    return reached


def position_velocity(arm: tavrin_usb.Arm) -> None:
    switch(arm, range(JOINTS), "posvel")
    start = time.monotonic()
    seen = stream_until(arm, lambda: arm.send_posvel_command(POSVEL_TARGET, POSVEL_SPEED),
                        at(POSVEL_TARGET), 10.0, "position-velocity: reaching the targets")
    peak = np.max(np.abs([s["dq"] for s in seen]), axis=0)
    print(f"position-velocity: every joint to its target at most at its speed limit "
          f"({time.monotonic() - start:.2f} s)")
    print("joint  target  reached  peak speed  limit")
    print("        [rad]    [rad]     [rad/s]  [rad/s]")
    final = seen[-1]["q"]
    for j in range(JOINTS):
        print(f"{j:5d}  {POSVEL_TARGET[j]:6.3f}  {final[j]:7.3f}  {peak[j]:10.2f}  "
              f"{POSVEL_SPEED[j]:5.2f}")
    print()
    # The drive may overshoot its limit briefly while it catches up with the reference.
    if np.any(peak > 1.15 * POSVEL_SPEED + 0.02):
        raise ExampleError("position-velocity: a joint moved faster than its speed limit")


def velocity(arm: tavrin_usb.Arm) -> None:
    switch(arm, range(JOINTS), "vel")
    before = arm.get_arm_status()["q"].copy()
    start = time.monotonic()
    speeds = []
    while time.monotonic() - start < VELOCITY_SECONDS:
        arm.send_velocity_command(VELOCITY)
        # The first fifth of the second is the joints speeding up.
        if time.monotonic() - start > VELOCITY_SECONDS / 5:
            speeds.append(arm.get_arm_status()["dq"].copy())
        time.sleep(PERIOD)
    stopped = stream_until(arm, lambda: arm.send_velocity_command(np.zeros(JOINTS)),
                           lambda s: bool(np.all(np.abs(s["dq"]) < SETTLED)), 5.0,
                           "velocity: stopping")
    moved = stopped[-1]["q"] - before
    measured = np.mean(speeds, axis=0)
    print(f"velocity: every joint turning at its commanded speed for {VELOCITY_SECONDS:g} s, "
          f"then stopped")
    print("joint  commanded  measured  moved")
    print("         [rad/s]   [rad/s]  [rad]")
    for j in range(JOINTS):
        print(f"{j:5d}  {VELOCITY[j]:9.2f}  {measured[j]:8.2f}  {moved[j]:5.2f}")
    print()
    if np.any(np.abs(measured - VELOCITY) > 0.1 * np.abs(VELOCITY)):
        raise ExampleError("velocity: a joint did not keep its commanded speed")


def hybrid(arm: tavrin_usb.Arm) -> None:
    joints = [j for j in range(JOINTS) if HYBRID_MASK >> j & 1]
    switch(arm, joints, "hybrid")
    target = np.zeros(JOINTS, dtype=np.float32)
    held = arm.get_arm_status()["q"].copy()
    start = time.monotonic()
    seen = stream_until(
        arm, lambda: arm.send_hybrid_command(target, HYBRID_SPEED, HYBRID_TORQUE, HYBRID_MASK),
        at(target, HYBRID_MASK), 10.0, "hybrid: reaching zero")
    peak = np.max(np.abs([s["dq"] for s in seen]), axis=0)
    final = seen[-1]["q"]
    print(f"hybrid: joints {', '.join(map(str, joints))} back to zero at most at "
          f"{HYBRID_SPEED[0]:g} rad/s with {HYBRID_TORQUE[0]:.0%} of their torque "
          f"({time.monotonic() - start:.2f} s); the others hold")
    print("joint  target  reached  peak speed")
    print("        [rad]    [rad]     [rad/s]")
    for j in range(JOINTS):
        aim = target[j] if j in joints else held[j]
        print(f"{j:5d}  {aim:6.3f}  {final[j]:7.3f}  {peak[j]:10.2f}")
    print()
    others = [j for j in range(JOINTS) if j not in joints]
    if np.any(np.abs(final[others] - held[others]) > REACHED):
        raise ExampleError("hybrid: a joint outside the mask moved")


def gripper(arm: tavrin_usb.Arm) -> None:
    reached = []
    for opening in (0.8, 0.1):
        stream_until(arm, lambda: arm.send_gripper_command(opening, 0.0, 0.0, GRIPPER_KP,
                                                           GRIPPER_KD),
                     lambda s: abs(s["gripper"]["q"] - opening) < REACHED
                     and abs(s["gripper"]["dq"]) < SETTLED,
                     5.0, f"gripper: reaching {opening:g}")
        reached.append((opening, arm.get_gripper_status()["q"]))
    print("gripper: " + ", then ".join(f"to {aim:.2f} (measured {q:.3f})" for aim, q in reached))


def run(args: argparse.Namespace) -> None:
    config = tavrin_usb.Config()
    config.device = args.device
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        raise ExampleError(f"cannot open {args.device}")
    try:
        if arm.wait_for_status(timeout=3.0) is None:
            raise ExampleError(f"no telemetry from {args.device} within 3 s")
        require(arm.start_session(timeout=1.0), "start_session")
        require(arm.home_all(timeout=1.0), "home_all")
        home = np.zeros(JOINTS, dtype=np.float32)
        stream_until(arm, lambda: None,
                     lambda s: s["mode"] != HOMING_MODE and at(home)(s), 5.0, "homing")
        print(f"connected to {args.device}, session started, homed")
        print()

        position_velocity(arm)
        velocity(arm)
        hybrid(arm)
        gripper(arm)

        switch(arm, range(JOINTS), "mit")
        require(arm.stop_session(timeout=1.0), "stop_session")
    finally:
        arm.disconnect()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", default="/dev/ttyACM0",
                        help="serial device of the controller: /dev/ttyACM0 for a real arm "
                             "(the default), or the path or --link of tavrin-sim")
    args = parser.parse_args()
    try:
        run(args)
    except ExampleError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
