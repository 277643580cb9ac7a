"""Checks the episode lerobot-record wrote with a tavrin_leader driving a tavrin follower:

    python check_dataset.py DATASET_ROOT --fps 30 --seconds 5

its number of frames, the names of its state and action columns, and that the follower's
positions followed the leader's."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import numpy as np
import pyarrow.parquet as parquet

NAMES = ["joint_1.pos", "joint_2.pos", "joint_3.pos", "joint_4.pos", "joint_5.pos",
         "joint_6.pos", "gripper.pos"]
# LeRobot's loop starts and ends an episode on its own clock: a frame more or less, and one
# more for a late start on a busy machine.
FRAMES_SLACK = 3
# At the episode's start the follower is still where it was left, possibly a radian from the
# leader, and comes over at most at max_speed (3 rad/s, about 0.7 s for the farthest): the
# first second is that approach, not following.
APPROACH_FRAMES = 30
# The follower plans each action to be reached one frame later, and frame k's state is read
# one frame after action k - 1 was sent: state[k] is compared with action[k - 1]. What is left
# is the MIT loop's own tracking error, 7 to 10 mrad at most and 3 to 5 RMS per axis in runs
# here. The RMS bound, 10 mrad, fails a follower a frame behind its plan (15 mrad RMS on the
# fastest joint in a run here) or worse; the bound on single frames, 50 mrad, fails one
# that stopped or lags three frames (68), and lets a frame be late by a whole period at peak
# speed (37 mrad) on a busy machine.
FOLLOW_TOLERANCE_RAD = 0.05
FOLLOW_RMS_RAD = 0.01


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", type=Path)
    parser.add_argument("--fps", type=int, required=True)
    parser.add_argument("--seconds", type=float, required=True)
    args = parser.parse_args()

    info = json.loads((args.root / "meta" / "info.json").read_text())
    problems = []
    expected = round(args.fps * args.seconds)
    if info["fps"] != args.fps:
        problems.append(f"fps {info['fps']}, not {args.fps}")
    if abs(info["total_frames"] - expected) > FRAMES_SLACK or info["total_episodes"] != 1:
        problems.append(f"{info['total_episodes']} episode(s) of {info['total_frames']} frames "
                        f"in all, not one of {expected} +- {FRAMES_SLACK}")
    for column in ("observation.state", "action"):
        names = info["features"][column]["names"]
        if names != NAMES:
            problems.append(f"{column} names {names}, not {NAMES}")

    frames = parquet.read_table(sorted((args.root / "data").rglob("*.parquet"))).to_pandas()
    if len(frames) != info["total_frames"]:
        problems.append(f"{len(frames)} rows in the data files, {info['total_frames']} in info")
    state = np.stack(frames["observation.state"].to_numpy())
    action = np.stack(frames["action"].to_numpy())
    error = np.abs(state[APPROACH_FRAMES + 1:] - action[APPROACH_FRAMES:-1])
    worst, rms = error.max(axis=0), np.sqrt((error ** 2).mean(axis=0))
    swing = action[APPROACH_FRAMES:].max(axis=0) - action[APPROACH_FRAMES:].min(axis=0)
    print(f"check_dataset: {len(frames)} frames at {info['fps']} fps ({expected} expected); "
          f"follower - leader a frame before, per axis, max (mrad): "
          f"{np.round(worst * 1e3).astype(int).tolist()}, RMS: "
          f"{np.round(rms * 1e3).astype(int).tolist()}; leader's swing (mrad): "
          f"{np.round(swing * 1e3).astype(int).tolist()}")
    if np.any(worst > FOLLOW_TOLERANCE_RAD) or np.any(rms > FOLLOW_RMS_RAD):
        problems.append(f"the follower did not follow within {FOLLOW_TOLERANCE_RAD} rad "
                        f"(RMS {FOLLOW_RMS_RAD} rad)")
    if np.any(swing < 0.05):
        problems.append("the leader hardly moved: is its simulator --hand-guided?")
    for problem in problems:
        print(f"check_dataset: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
