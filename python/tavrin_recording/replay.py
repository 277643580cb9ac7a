"""Sending a recording's commands to an arm again, with their original timing."""

from __future__ import annotations

import os
import time
from typing import Any, Callable

import numpy as np

from .load import Recording, load_recording


def written_commands(recording: Recording) -> np.ndarray:
    """The commands of a recording that reached the device, in the order they were written."""
    commands = recording.get("commands")
    if commands is None or len(commands) == 0:
        return np.empty(0) if commands is None else commands
    labels = {label: value for value, label in recording.labels("commands.fate").items()}
    written: np.ndarray = commands[commands["fate"] == labels.get("written", 0)]
    order = np.argsort(written["host_ns"], kind="stable")
    return written[order]


def _senders(arm: Any, types: dict[str, int]) -> dict[int, Callable[[np.void], None]]:
    def joints(row: np.void, name: str) -> np.ndarray:
        return np.ascontiguousarray(row[name], dtype=np.float32)

    senders: dict[str, Callable[[np.void], None]] = {
        "mit": lambda r: arm.send_mit_command(joints(r, "q"), joints(r, "dq"), joints(r, "tau"),
                                              joints(r, "kp"), joints(r, "kd"),
                                              int(r["control_mode"])),
        "posvel": lambda r: arm.send_posvel_command(joints(r, "q"), joints(r, "dq"),
                                                    int(r["enabled_mask"])),
        "velocity": lambda r: arm.send_velocity_command(joints(r, "dq"), int(r["enabled_mask"])),
        "hybrid": lambda r: arm.send_hybrid_command(joints(r, "q"), joints(r, "dq_limit"),
                                                    joints(r, "current_limit_norm"),
                                                    int(r["enabled_mask"])),
        "gripper": lambda r: arm.send_gripper_command(float(r["q"][0]), float(r["dq"][0]),
                                                      float(r["tau"][0]), float(r["kp"][0]),
                                                      float(r["kd"][0]), int(r["control_mode"])),
        "emergency_stop": lambda r: arm.emergency_stop(),
    }
    return {value: senders[label] for label, value in types.items() if label in senders}


def replay(path: str | os.PathLike[str], arm: Any, speed: float = 1.0) -> dict[str, float]:
    """Sends the commands of the recording at `path` whose fate was `written` to `arm` (a
    connected tavrin_usb.Arm, its session open and its joints in the recorded modes), each at
    its original time after the first divided by `speed`. The library makes each command's
    dt_us and seq anew; the requests of the recording are not replayed. Returns the number of
    commands sent, the time it took and the latest any went out behind its time, in seconds.
    Ctrl-C stops it (KeyboardInterrupt)."""
    if not speed > 0:
        raise ValueError("speed must be positive")
    recording = load_recording(path)
    commands = written_commands(recording)
    recording_types = recording.labels("commands.type")
    senders = _senders(arm, {label: value for value, label in recording_types.items()})
    if len(commands) == 0:
        return {"commands": 0, "seconds": 0.0, "latest_s": 0.0}
    offsets = (commands["host_ns"] - commands["host_ns"][0]) / speed / 1e9
    start = time.monotonic()
    latest = 0.0
    sent = 0
    for row, offset in zip(commands, offsets.tolist()):
        wait = start + offset - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        else:
            latest = max(latest, -wait)
        sender = senders.get(int(row["type"]))
        if sender is not None:
            sender(row)
            sent += 1
    return {"commands": sent, "seconds": time.monotonic() - start, "latest_s": latest}
