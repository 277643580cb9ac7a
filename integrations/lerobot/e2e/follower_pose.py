"""The follower simulator's pose around lerobot-replay, to show that the replay drove it:

    python follower_pose.py home DEVICE            # move every axis to zero, motors off
    python follower_pose.py at-end DEVICE ROOT     # is it where episode 0's actions end?
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pyarrow.parquet as parquet

import tavrin_usb
from lerobot_robot_tavrin.arm_link import open_arm

# The set-point reaches the last action a frame after it is sent, as lerobot-replay
# disconnects and the brakes take over: the arm is held where it was then, behind the
# set-point or just past it at the hand's speed (at most 1.1 rad/s, 37 mrad in a frame).
END_TOLERANCE_RAD = 0.06
# Homing must leave the arm at least this far from the episode's end, or the check shows
# nothing.
CONCLUSIVE_RAD = 0.15


# Connecting and the first status, each.
CONNECT_TIMEOUT_S = 5.0


def pose(arm: tavrin_usb.Arm) -> np.ndarray:
    status = arm.get_arm_status()
    return np.append(status["q"], status["gripper"]["q"])


def home(device: str) -> int:
    arm = open_arm(device, CONNECT_TIMEOUT_S)
    arm.start_session(timeout=2.0)
    arm.home_all(timeout=2.0)
    deadline = time.monotonic() + 5.0
    while np.max(np.abs(pose(arm))) > 0.01 or arm.get_arm_status()["mode"] != 1:
        if time.monotonic() > deadline:
            sys.exit(f"follower_pose: homing did not end at zero: {pose(arm)}")
        time.sleep(0.01)
    arm.stop_session(timeout=2.0)
    arm.disconnect()
    print("follower_pose: the follower is at zero")
    return 0


def at_end(device: str, root: Path) -> int:
    frames = parquet.read_table(sorted((root / "data").rglob("*.parquet"))).to_pandas()
    last = np.asarray(frames["action"].iloc[-1], dtype=np.float64)
    arm = open_arm(device, CONNECT_TIMEOUT_S)
    here = pose(arm)
    arm.disconnect()
    off = np.abs(here - last)
    print(f"follower_pose: {np.round(here, 3).tolist()} against the episode's last action "
          f"{np.round(last, 3).tolist()}; worst {off.max() * 1e3:.0f} mrad")
    if np.max(np.abs(last)) < CONCLUSIVE_RAD:
        sys.exit("follower_pose: the episode ends too near zero to tell a replay from none")
    return 0 if off.max() <= END_TOLERANCE_RAD else 1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("home").add_argument("device")
    end = commands.add_parser("at-end")
    end.add_argument("device")
    end.add_argument("root", type=Path)
    args = parser.parse_args()
    return home(args.device) if args.command == "home" else at_end(args.device, args.root)


if __name__ == "__main__":
    sys.exit(main())
