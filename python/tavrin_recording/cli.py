"""tavrin-recording: look into, export and replay flight recordings."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from typing import Any, Sequence

import numpy as np

from .load import load_recording
from .replay import DEFAULT_TOLERANCE


def _info(args: argparse.Namespace) -> int:
    recording = load_recording(args.recording)
    if recording.schema is None:
        print(f"{args.recording}: no complete header")
        return 1
    times = [r["host_ns"] for r in recording.values() if len(r)]
    span = (max(t.max() for t in times) - min(t.min() for t in times)) / 1e9 if times else 0.0
    print(f"{args.recording}: {recording.schema.get('device', '?')}, {span:.3f} s")
    for kind, records in recording.items():
        line = f"  {kind}: {len(records)}"
        for field in ("fate", "kind", "outcome"):
            labels = recording.labels(f"{kind}.{field}")
            if labels and len(records):
                values, counts = np.unique(records[field], return_counts=True)
                parts = [f"{labels.get(int(v), v)} {c}" for v, c in zip(values, counts)]
                line += " (" + ", ".join(parts) + ")"
        print(line)
    return 0


def _export(args: argparse.Namespace) -> int:
    from .mcap_export import export_mcap

    try:
        counts = export_mcap(args.recording, args.out)
    except ModuleNotFoundError as missing:
        print(f"tavrin-recording: {missing.name} is missing: pip install 'tavrin-usb[recording]'",
              file=sys.stderr)
        return 2
    print(f"{args.out}: " + ", ".join(f"/{kind} {n}" for kind, n in counts.items()))
    return 0


def _same_file(a: str, b: str) -> bool:
    """Whether two paths name one file, through a symbolic or a hard link too."""
    try:
        return os.path.samefile(a, b)
    except FileNotFoundError:
        return False


def _replay(args: argparse.Namespace) -> int:
    import tavrin_usb

    from .replay import describe, plan_replay, replay

    if args.record and _same_file(args.recording, args.record):
        print(f"tavrin-recording: --record {args.record} is the recording being replayed; "
              "recording to it would erase it", file=sys.stderr)
        return 1
    plan_replay(args.recording)  # a recording with nothing to replay fails before the connect
    config = tavrin_usb.Config()
    config.device = args.device
    arm = tavrin_usb.Arm(config)
    # Recording from before the connect, so that the file holds the whole connection.
    if args.record and not args.dry_run and not arm.start_recording(args.record):
        print(f"tavrin-recording: cannot record to {args.record}: "
              f"{arm.recording_stats()['error']}", file=sys.stderr)
        return 1
    if not arm.connect():
        print(f"tavrin-recording: {arm.last_connect_error}", file=sys.stderr)
        arm.stop_recording()
        return 1
    try:
        # The pose check needs a status to compare with.
        _wait_for_status(arm)
        if args.dry_run:
            result = replay(args.recording, arm, speed=args.speed, tolerance=args.tolerance,
                            ramp_speed=args.ramp_speed, dry_run=True)
            print("\n".join(describe(result, args.speed)))
            return 0
        if args.session and not arm.start_session(timeout=1.0):
            print("tavrin-recording: the controller did not open a session", file=sys.stderr)
            return 1
        result = replay(args.recording, arm, speed=args.speed, tolerance=args.tolerance,
                        ramp_speed=args.ramp_speed)
        ramp = (f" after {result['ramp_setpoints']} set-points to the start"
                if result["ramp_setpoints"] else "")
        print(f"sent {result['commands']} commands in {result['seconds']:.3f} s{ramp} "
              f"(latest {result['latest_s'] * 1e3:.2f} ms behind)")
        if args.session:
            arm.stop_session(timeout=1.0)
    except KeyboardInterrupt:
        print("tavrin-recording: interrupted", file=sys.stderr)
        return 130
    finally:
        arm.disconnect()
        arm.stop_recording()
    return 0


def _wait_for_status(arm: Any, deadline_s: float = 2.0) -> None:
    end = time.monotonic() + deadline_s
    while arm.link_stats()["arm_status_received"] == 0 and time.monotonic() < end:
        time.sleep(0.01)


def _non_negative(text: str) -> float:
    value = float(text)
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"must be non-negative and finite, not {text}")
    return value


def _positive(text: str) -> float:
    value = _non_negative(text)
    if value == 0:
        raise argparse.ArgumentTypeError(f"must be positive and finite, not {text}")
    return value


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="tavrin-recording", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="what a recording holds")
    info.add_argument("recording")
    info.set_defaults(run=_info)
    export = commands.add_parser("export", help="write a recording as MCAP")
    export.add_argument("recording")
    export.add_argument("out", help="the MCAP file to write")
    export.set_defaults(run=_export)
    again = commands.add_parser("replay", help="send a recording's written commands again")
    again.add_argument("recording")
    again.add_argument("--device", required=True, help="the arm's serial device")
    again.add_argument("--speed", type=_positive, default=1.0, help="time scale (default 1.0)")
    again.add_argument("--tolerance", type=_non_negative, default=DEFAULT_TOLERANCE,
                       help="refuse when a joint is farther than this from the first set-point, "
                       f"rad (default {DEFAULT_TOLERANCE})")
    again.add_argument("--ramp", dest="ramp_speed", type=_positive, metavar="RAD_PER_S",
                       help="instead of refusing, move to the first set-point at this speed")
    again.add_argument("--dry-run", action="store_true",
                       help="check the arm and print what would be sent, sending nothing")
    again.add_argument("--no-session", dest="session", action="store_false",
                       help="do not open a session first")
    again.add_argument("--record", help="record the replay to this file")
    again.set_defaults(run=_replay)
    args = parser.parse_args(argv)
    try:
        return int(args.run(args))
    except (OSError, ValueError) as error:
        print(f"tavrin-recording: {error}", file=sys.stderr)
        return 1
