#!/usr/bin/env python3
"""Streams a smooth six-joint trajectory in MIT mode and reports how well the arm followed it.

The flow of a typical control program: connect, wait for telemetry, start a session, home,
switch the joints to MIT, stream set-points at a fixed rate, read motor feedback, try the
emergency stop, stop the session and disconnect. It prints the command rate it achieved and
the tracking error of each joint, and plots target against measured positions with the
tracking error under each.

Against the simulated controller, scripts/run_example.sh builds everything, starts
tavrin-sim and runs this program. Against a real arm:

    PYTHONPATH=build/python .venv/bin/python examples/stream_trajectory.py --device /dev/ttyACM0
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Mapping, Sequence

import numpy as np

try:
    import tavrin_usb
except ImportError:
    sys.exit("error: the tavrin_usb module is not importable; build it and set "
             "PYTHONPATH=build/python (scripts/run_example.sh does both), or pip install .")

JOINTS = 6
# MIT impedance per joint, roughly critically damped for the joint's inertia.
KP = np.array([60.0, 80.0, 60.0, 20.0, 15.0, 20.0], dtype=np.float32)
KD = np.array([3.0, 4.0, 3.0, 1.0, 0.8, 0.8], dtype=np.float32)
MIT_WITH_GRAVITY = 0x05  # type MIT, the controller's gravity compensation on
HOMING_MODE = 2  # ArmStatus.mode of the simulated controller while it homes
# Each joint swings out and back a whole number of times, so it starts and ends at rest at 0.
AMPLITUDE = np.array([0.6, 0.4, -0.5, 0.8, 0.5, 0.8])  # rad
SWINGS = np.array([1, 1, 1, 2, 2, 2])


class ExampleError(Exception):
    pass


@dataclass
class Recording:
    times: list[float] = field(default_factory=list)
    targets: list[np.ndarray] = field(default_factory=list)
    measured: list[np.ndarray] = field(default_factory=list)


def trajectory(t: float, duration: float) -> tuple[np.ndarray, np.ndarray]:
    """Position and velocity targets: A·sin²(π·n·t/T), smooth from rest to rest."""
    phase = math.pi * SWINGS * t / duration
    q = AMPLITUDE * np.sin(phase) ** 2
    dq = AMPLITUDE * (math.pi * SWINGS / duration) * np.sin(2 * phase)
    return q.astype(np.float32), dq.astype(np.float32)


def wait_for(condition: Callable[[], bool], seconds: float, what: str) -> float:
    start = time.monotonic()
    while not condition():
        if time.monotonic() - start > seconds:
            raise ExampleError(f"{what} did not happen within {seconds:g} s")
        time.sleep(0.005)
    return time.monotonic() - start


def require(ok: bool, what: str) -> None:
    if not ok:
        raise ExampleError(f"{what} failed (no answer, or the controller refused)")


def enabled_bits(arm: tavrin_usb.Arm) -> str:
    motors = arm.get_motor_feedback(timeout=1.0)["motors"]
    return "".join("1" if m["enabled"] else "0" for m in motors)


def stream(arm: tavrin_usb.Arm, duration: float, rate: float) -> tuple[Recording, int, float]:
    """Sends one MIT set-point per period, on absolute deadlines so lateness does not add up."""
    zeros = np.zeros(JOINTS, dtype=np.float32)
    recording = Recording()
    period = 1.0 / rate
    start = time.monotonic()
    sent = 0
    while True:
        t = time.monotonic() - start
        if t > duration:
            break
        q, dq = trajectory(t, duration)
        arm.send_mit_command(q, dq, zeros, KP, KD, control_mode=MIT_WITH_GRAVITY)
        sent += 1
        recording.times.append(t)
        recording.targets.append(q)
        recording.measured.append(arm.get_arm_status()["q"].copy())
        next_send = start + sent * period
        time.sleep(max(0.0, next_send - time.monotonic()))
    return recording, sent, time.monotonic() - start


def print_report(recording: Recording, sent: int, elapsed: float, rate: float,
                 feedback: Sequence[Mapping[str, Any]]) -> None:
    errors = np.array(recording.measured) - np.array(recording.targets)
    print(f"commands: {sent} in {elapsed:.2f} s = {sent / elapsed:.1f} Hz (asked for {rate:g} Hz)")
    print()
    print("joint  rms error  max error  torque  temp")
    print("         [mrad]     [mrad]   [N·m]  [°C]")
    for j in range(JOINTS):
        rms = 1000 * math.sqrt(float(np.mean(errors[:, j] ** 2)))
        worst = 1000 * float(np.max(np.abs(errors[:, j])))
        motor = feedback[j]
        print(f"{j:5d}  {rms:9.2f}  {worst:9.2f}  {motor['torque_nm']:6.2f}  "
              f"{motor['temp_c']:4.1f}")
    print()


def plot(recording: Recording, path: str, sent: int, elapsed: float, rate: float) -> None:
    """Each joint's target and measured position, and under it the tracking error."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    times = np.array(recording.times)
    targets = np.array(recording.targets)
    measured = np.array(recording.measured)
    error_mrad = 1000 * (measured - targets)
    figure = plt.figure(figsize=(11, 10), layout="constrained")
    cells = figure.add_gridspec(JOINTS // 2, 2)
    for j in range(JOINTS):
        row, column = j // 2, j % 2
        panels = cells[row, column].subgridspec(2, 1, height_ratios=[3, 1], hspace=0.05)
        position = figure.add_subplot(panels[0])
        error = figure.add_subplot(panels[1], sharex=position)
        position.plot(times, targets[:, j], "--", label="target")
        position.plot(times, measured[:, j], label="measured")
        position.set_title(f"joint {j}")
        position.set_ylabel("rad")
        position.tick_params(labelbottom=False)
        error.plot(times, error_mrad[:, j], color="tab:red", linewidth=0.8)
        error.set_ylabel("error\n[mrad]")
        for axis in (position, error):
            axis.grid(True, alpha=0.4)
        if row == JOINTS // 2 - 1:
            error.set_xlabel("s")
        if j == 0:
            position.legend()
    gains = ", ".join(f"{kp:g}/{kd:g}" for kp, kd in zip(KP, KD))
    figure.suptitle(f"MIT streaming at {sent / elapsed:.0f} Hz (asked for {rate:g} Hz); "
                    f"kp [N·m/rad] / kd [N·m·s/rad] per joint: {gains}")
    figure.savefig(path, dpi=100)
    plt.close(figure)


def run(args: argparse.Namespace) -> None:
    config = tavrin_usb.Config()
    config.device = args.device
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        raise ExampleError(f"cannot open {args.device}")
    try:
        waited = wait_for(arm.is_connected, 3.0, f"telemetry from {args.device}")
        print(f"connected to {args.device}; telemetry after {waited:.3f} s")

        require(arm.start_session(timeout=1.0), "start_session")
        require(arm.home_all(timeout=1.0), "home_all")

        def at_home() -> bool:
            # Set-points sent while the controller still homes are ignored.
            status = arm.get_arm_status()
            return (status["mode"] != HOMING_MODE and bool(np.all(np.abs(status["q"]) < 0.01))
                    and bool(np.all(np.abs(status["dq"]) < 0.05)))

        print(f"homed in {wait_for(at_home, 5.0, 'homing'):.2f} s")
        for joint in range(JOINTS):
            require(arm.set_motor_control_mode(joint, "mit", timeout=1.0),
                    f"set_motor_control_mode({joint}, 'mit')")

        recording, sent, elapsed = stream(arm, args.duration, args.rate)
        feedback = arm.get_motor_feedback(timeout=1.0)["motors"]
        require(any(m["enabled"] for m in feedback), "get_motor_feedback")
        print_report(recording, sent, elapsed, args.rate, feedback)

        arm.emergency_stop()
        wait_for(lambda: enabled_bits(arm) == "0" * 7, 2.0, "the emergency stop")
        print(f"enabled bits after emergency_stop: {enabled_bits(arm)}")
        require(arm.clear_faults(timeout=1.0), "clear_faults")
        wait_for(lambda: enabled_bits(arm) == "1" * 7, 2.0, "re-enabling after clear_faults")
        print(f"enabled bits after clear_faults:   {enabled_bits(arm)}")

        require(arm.stop_session(timeout=1.0), "stop_session")
    finally:
        arm.disconnect()

    plot(recording, args.plot, sent, elapsed, args.rate)
    print(f"plot of target against measured positions: {args.plot}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", default="/dev/ttyACM0",
                        help="serial device of the controller: /dev/ttyACM0 for a real arm "
                             "(the default), or the path or --link of tavrin-sim")
    parser.add_argument("--duration", type=float, default=4.0,
                        help="seconds of streaming (default 4)")
    parser.add_argument("--rate", type=float, default=500.0,
                        help="MIT commands per second (default 500)")
    parser.add_argument("--plot", default="stream_trajectory.png",
                        help="where to write the PNG plot (default ./stream_trajectory.png)")
    args = parser.parse_args()
    try:
        run(args)
    except ExampleError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
