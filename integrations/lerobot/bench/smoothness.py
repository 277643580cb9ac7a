"""How smoothly the follower moves between LeRobot's actions: one leader (tavrin-sim
--hand-guided) drives two followers side by side, each on a simulator of its own, with the same
actions at the same moments, at LeRobot's 30 fps: one streams set-points at 500 Hz along the
plugin's interpolated path (the default), the other takes each action as a step
(stream_hz=0). Every ArmStatus of both followers (1 kHz) is recorded; the script prints, per
joint, the peak motor torque (with and without its slow part, the load of gravity), the peak
torque rate and the tracking error against the leader, and the ratios step / streamed, and
writes the position and torque traces as CSV and a plot of one joint's as PNG.

    python integrations/lerobot/bench/smoothness.py [--seconds 10] [--fps 30] [--csv PATH]
        [--plot PATH]

Needs tavrin_usb, tavrin_sim and this plugin importable (scripts/test_lerobot.sh's
virtualenv). Figures from a shared machine drift from run to run; the ratios are the result.
"""

from __future__ import annotations

import argparse
import csv
import os
import platform
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

from lerobot_robot_tavrin import TavrinFollower, TavrinFollowerConfig, TavrinLeader, \
    TavrinLeaderConfig
from lerobot_robot_tavrin.joints import axis_names
from tavrin_sim import Simulator

AXES = list(axis_names(True))
# Before the measured episode both followers are brought to the leader's pose, so that the
# first action's distance does not count.
SETTLE_S = 2.0
# Window of the torque's slow part, far below the frame rate and above none of the hand's path.
SLOW_S = 0.5
PLOTTED = "joint_1"
PLOT_WINDOW_S = 1.5


class StatusRecorder:
    """Records every ArmStatus of one arm on a telemetry-paced loop of its own thread."""

    def __init__(self, follower: TavrinFollower) -> None:
        assert follower.arm is not None
        self._loop = follower.arm.control_loop(1000.0, "telemetry")
        # The recorder's thread, until stop() joins it.
        self.samples: list[tuple[float, np.ndarray, np.ndarray]] = []
        self._thread = threading.Thread(target=self._record, daemon=True)
        self._thread.start()

    def _record(self) -> None:
        seq = None
        for status in self._loop:
            if status["seq"] == seq:
                continue
            seq = status["seq"]
            gripper = status["gripper"]
            self.samples.append((status["timestamp_us"] * 1e-6,
                                 np.append(status["q"], gripper["q"]),
                                 np.append(status["tau"], gripper["tau"])))

    def stop(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        self._loop.stop()
        self._thread.join()
        times = np.array([t for t, _, _ in self.samples])
        return times, np.array([q for _, q, _ in self.samples]), \
            np.array([tau for _, _, tau in self.samples])


def run_episode(leader: TavrinLeader, followers: list[TavrinFollower], seconds: float,
                fps: int) -> tuple[np.ndarray, np.ndarray, list[tuple[np.ndarray, ...]]]:
    """LeRobot's loop: every frame the leader's action goes to each follower."""
    period = 1.0 / fps
    recorders: list[StatusRecorder] = []
    action_times: list[float] = []
    actions: list[np.ndarray] = []
    start = time.monotonic()
    frame = 0
    while True:
        now = time.monotonic()
        if now - start >= SETTLE_S + seconds:
            break
        if not recorders and now - start >= SETTLE_S:
            recorders = [StatusRecorder(follower) for follower in followers]
        action = leader.get_action()
        for follower in followers:
            follower.send_action(action)
        if recorders:
            # The same clock as ArmStatus.timestamp_us: CLOCK_MONOTONIC.
            action_times.append(time.clock_gettime(time.CLOCK_MONOTONIC))
            actions.append(np.array([action[f"{axis}.pos"] for axis in AXES]))
        frame += 1
        time.sleep(max(0.0, start + frame * period - time.monotonic()))
    return np.array(action_times), np.array(actions), [r.stop() for r in recorders]


def slow_part(torques: np.ndarray) -> np.ndarray:
    """Each axis's torque averaged over SLOW_S about each sample: what holds the arm against
    gravity as it swings (periods of seconds), leaving what the set-points' steps add."""
    width = int(SLOW_S * 1000) | 1
    kernel = np.ones(width) / width
    padded = np.pad(torques, ((width // 2, width // 2), (0, 0)), mode="edge")
    return np.column_stack([np.convolve(padded[:, axis], kernel, mode="valid")
                            for axis in range(torques.shape[1])])


def tracking_error(times: np.ndarray, positions: np.ndarray, action_times: np.ndarray,
                   actions: np.ndarray) -> np.ndarray:
    """RMS distance of each axis from the leader's positions (linear between frames)."""
    inside = (times >= action_times[0]) & (times <= action_times[-1])
    leader = np.column_stack([np.interp(times[inside], action_times, actions[:, axis])
                              for axis in range(len(AXES))])
    return np.sqrt(np.mean((positions[inside] - leader) ** 2, axis=0))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--csv", type=Path, help="write the position and torque traces here")
    parser.add_argument("--plot", type=Path, help=f"plot {PLOTTED} here as PNG (matplotlib)")
    args = parser.parse_args()

    calibration = Path(tempfile.mkdtemp(prefix="tavrin-bench-"))
    with Simulator(hand_guided=True) as leader_sim, Simulator() as streamed_sim, \
            Simulator() as step_sim:
        leader = TavrinLeader(TavrinLeaderConfig(port=leader_sim.device, id="leader",
                                                 calibration_dir=calibration))
        streamed = TavrinFollower(TavrinFollowerConfig(
            port=streamed_sim.device, id="streamed", calibration_dir=calibration))
        stepped = TavrinFollower(TavrinFollowerConfig(
            port=step_sim.device, id="stepped", calibration_dir=calibration, stream_hz=0))
        for device in (leader, streamed, stepped):
            device.connect()
        try:
            action_times, actions, (streamed_trace, stepped_trace) = run_episode(
                leader, [streamed, stepped], args.seconds, args.fps)
        finally:
            for device in (leader, streamed, stepped):
                device.disconnect()

    load = os.getloadavg()[0]
    print(f"smoothness: {args.seconds:g} s at {args.fps} fps, {len(actions)} actions; "
          f"{len(streamed_trace[0])} / {len(stepped_trace[0])} statuses (streamed / step); "
          f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores, "
          f"load {load:.1f}")
    figures = {}
    for name, (times, positions, torques) in (("streamed", streamed_trace),
                                              ("step", stepped_trace)):
        rate = np.abs(np.diff(torques, axis=0)) / np.diff(times)[:, None]
        figures[name] = (np.max(np.abs(torques), axis=0),
                         np.max(np.abs(torques - slow_part(torques)), axis=0),
                         np.max(rate, axis=0),
                         tracking_error(times, positions, action_times, actions))
    columns = ["peak |torque| (N·m)", "peak |torque - slow| (N·m)", "peak torque rate (N·m/s)",
               "tracking RMS (mrad)"]
    print(f"{'axis':<8} | " + " | ".join(f"{c:>26}" for c in columns))
    print(f"{'':<8} | " + " | ".join(f"{'streamed / step (ratio)':>26}" for _ in columns))
    for axis, name in enumerate(AXES):
        cells = []
        for column, scale in enumerate((1.0, 1.0, 1.0, 1e3)):
            ours, steps = (figures[kind][column][axis] * scale for kind in ("streamed", "step"))
            cells.append(f"{ours:9.3g} / {steps:8.3g} ({steps / ours:4.1f})")
        print(f"{name:<8} | " + " | ".join(f"{c:>26}" for c in cells))
    for column, what in ((0, "peak torque"), (1, "peak torque beyond its slow part"),
                         (2, "peak torque rate")):
        ratios = figures["step"][column] / figures["streamed"][column]
        print(f"{what}, step / streamed: {np.min(ratios):.1f} to {np.max(ratios):.1f} across "
              f"the axes (median {np.median(ratios):.1f})")

    if args.csv:
        write_csv(args.csv, action_times, actions, streamed_trace, stepped_trace)
        print(f"position and torque traces written to {args.csv}")
    if args.plot:
        plot(args.plot, action_times, actions, streamed_trace, stepped_trace)
        print(f"plot of {PLOTTED} written to {args.plot}")


def write_csv(path: Path, action_times: np.ndarray, actions: np.ndarray,
              streamed: tuple[np.ndarray, ...], stepped: tuple[np.ndarray, ...]) -> None:
    origin = action_times[0]
    with path.open("w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["source", "time_s"] + [f"{axis}.pos" for axis in AXES]
                        + [f"{axis}.torque" for axis in AXES])
        for t, action in zip(action_times, actions):
            writer.writerow(["leader", f"{t - origin:.4f}", *(f"{v:.5f}" for v in action)])
        for name, (times, positions, torques) in (("streamed", streamed), ("step", stepped)):
            for t, q, tau in zip(times, positions, torques):
                writer.writerow([name, f"{t - origin:.4f}", *(f"{v:.5f}" for v in q),
                                 *(f"{v:.4f}" for v in tau)])


def plot(path: Path, action_times: np.ndarray, actions: np.ndarray,
         streamed: tuple[np.ndarray, ...], stepped: tuple[np.ndarray, ...]) -> None:
    """PLOTTED's position and torque over PLOT_WINDOW_S from the episode's middle."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    axis = AXES.index(PLOTTED)
    origin = action_times[0]
    begin = (action_times[-1] - origin) / 2
    window = (begin, begin + PLOT_WINDOW_S)
    figure, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(9, 6))
    shown = (action_times - origin >= window[0]) & (action_times - origin <= window[1])
    top.plot(action_times[shown] - origin, actions[shown, axis], "k.", label="leader (30 fps)")
    for name, (times, positions, torques), style in (("streamed at 500 Hz", streamed, "C0-"),
                                                     ("each action a step", stepped, "C3-")):
        t = times - origin
        inside = (t >= window[0]) & (t <= window[1])
        top.plot(t[inside], positions[inside, axis], style, lw=1, label=f"follower, {name}")
        bottom.plot(t[inside], torques[inside, axis], style, lw=1, label=name)
    top.set_ylabel(f"{PLOTTED} position (rad)")
    bottom.set_ylabel("motor torque (N·m)")
    bottom.set_xlabel("time in the episode (s)")
    top.legend(loc="best", fontsize=8)
    bottom.legend(loc="best", fontsize=8)
    top.set_title("The follower between LeRobot's actions: streamed along the plugin's path, "
                  "or stepped", fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110)

if __name__ == "__main__":
    main()
