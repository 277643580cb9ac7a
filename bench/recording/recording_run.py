"""A recording of a long 1 kHz MIT stream against a lossy tavrin-sim, checked against the link
statistics over the same run and exported to MCAP, as a user would do it.

    PYTHONPATH=build/python:python .venv/bin/python bench/recording/recording_run.py [--seconds 60]

Records a whole connection (start_recording before connect, stop_recording after disconnect),
so that the recording and the link statistics cover the same span; prints both side by side,
then the export's message counts as the mcap reader reads them.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

import numpy as np

import tavrin_recording
import tavrin_usb
from tavrin_sim import Simulator

REPO = Path(__file__).resolve().parents[2]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--drop", type=float, default=0.01)
    parser.add_argument("--corrupt", type=float, default=0.0001)
    parser.add_argument("--sim", default=os.environ.get("TAVRIN_SIM",
                                                        REPO / "build" / "sim" / "tavrin-sim"))
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()

    path = Path(args.dir) / "recording_run.tvr"
    with Simulator(drop=args.drop, corrupt=args.corrupt, executable=args.sim) as sim:
        config = tavrin_usb.Config()
        config.device = sim.device
        arm = tavrin_usb.Arm(config)
        assert arm.start_recording(path), arm.recording_stats()["error"]
        assert arm.connect(), arm.last_connect_error
        while not arm.is_connected():
            time.sleep(0.01)
        assert arm.start_session(timeout=0.5)
        zeros = np.zeros(6, dtype=np.float32)
        kp = np.full(6, 5.0, dtype=np.float32)
        kd = np.full(6, 0.5, dtype=np.float32)
        sent = 0
        streaming = threading.Event()
        streaming.set()

        def ask_for_feedback() -> None:
            # A motor-feedback request a second from another thread, as a monitor would.
            while streaming.is_set():
                arm.get_motor_feedback(timeout=3.0)
                time.sleep(1.0)

        asking = threading.Thread(target=ask_for_feedback)
        asking.start()
        start = time.monotonic()
        for _ in arm.control_loop(hz=1000, sync="clock"):
            q = np.full(6, 0.1 * np.sin(sent / 500.0), dtype=np.float32)
            arm.send_mit_command(q, zeros, zeros, kp, kd)
            sent += 1
            if time.monotonic() - start >= args.seconds:
                break
        elapsed = time.monotonic() - start
        streaming.clear()
        asking.join()
        arm.stop_session(timeout=0.5)
        arm.disconnect()
        arm.stop_recording()
        stats = arm.link_stats()
        recorder = arm.recording_stats()

    started = time.monotonic()
    recording = tavrin_recording.load_recording(path)
    load_s = time.monotonic() - started
    kinds = {label: value for value, label in recording.labels("events.kind").items()}
    fates = {label: value for value, label in recording.labels("commands.fate").items()}
    events, commands = recording["events"], recording["commands"]

    def events_of(label: str) -> int:
        return int(events["value"][events["kind"] == kinds[label]].sum())

    def fate(label: str) -> int:
        return int((commands["fate"] == fates[label]).sum())

    streamed_written = (stats["frames_written"] - stats["requests_sent"] - stats["resends"]
                        - stats["controller_requests_acked"])
    rows = [
        ("ArmStatus received", len(recording["arm_status"]), stats["arm_status_received"]),
        ("status gaps", events_of("status_gap"), stats["arm_status_gaps"]),
        ("CRC errors", events_of("crc_error"),
         stats["header_crc_errors"] + stats["frame_crc_errors"]),
        ("commands written", fate("written"), streamed_written),
        ("commands superseded", fate("superseded"), stats["setpoints_superseded"]),
        ("commands dropped", fate("dropped"), stats["setpoints_stale"]),
        ("requests", len(recording["requests"]), None),
        ("resends", events_of("resend"), stats["resends"]),
        ("requests timed out", events_of("timeout"), stats["requests_timed_out"]),
        ("connects", events_of("connected"), stats["connects"]),
    ]
    size = path.stat().st_size
    print(f"{elapsed:.1f} s of 1 kHz MIT streaming against tavrin-sim --drop {args.drop} "
          f"--corrupt {args.corrupt}: {sent} set-points sent")
    print(f"{path}: {size / 1e6:.2f} MB ({size / 1e6 / elapsed * 60:.2f} MB/min), "
          f"loaded in {load_s:.2f} s; records dropped {recorder['records_dropped']}")
    print(f"{'':24} {'recording':>10} {'link stats':>10}")
    mismatches = 0
    for name, recorded, counted in rows:
        same = "" if counted is None or recorded == counted else "  <- differs"
        mismatches += bool(same)
        print(f"{name:24} {recorded:>10} {'' if counted is None else counted:>10}{same}")

    out = path.with_suffix(".mcap")
    started = time.monotonic()
    exported = tavrin_recording.export_mcap(path, out)
    export_s = time.monotonic() - started
    from mcap.reader import make_reader

    with open(out, "rb") as stream:
        read = Counter(channel.topic.lstrip("/")
                       for _, channel, _ in make_reader(stream).iter_messages())
    print(f"{out}: {out.stat().st_size / 1e6:.2f} MB in {export_s:.1f} s; messages per channel "
          "as the mcap reader reads them:")
    for kind, count in exported.items():
        same = "" if read[kind] == count == len(recording[kind]) else "  <- differs"
        mismatches += bool(same)
        print(f"  /{kind}: {read[kind]} (records {len(recording[kind])}){same}")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
