"""tavrin-recording: look into, export and replay flight recordings."""

from __future__ import annotations

import argparse
import sys
from typing import Sequence

import numpy as np

from .load import load_recording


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


def _replay(args: argparse.Namespace) -> int:
    import tavrin_usb

    from .replay import replay

    config = tavrin_usb.Config()
    config.device = args.device
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        print(f"tavrin-recording: cannot open {args.device}: {arm.last_connect_error}",
              file=sys.stderr)
        return 1
    try:
        if args.record and not arm.start_recording(args.record):
            print(f"tavrin-recording: cannot record to {args.record}: "
                  f"{arm.recording_stats()['error']}", file=sys.stderr)
            return 1
        if args.session and not arm.start_session(timeout=1.0):
            print("tavrin-recording: the controller did not open a session", file=sys.stderr)
            return 1
        result = replay(args.recording, arm, speed=args.speed)
        print(f"sent {result['commands']} commands in {result['seconds']:.3f} s "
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
    again.add_argument("--speed", type=float, default=1.0, help="time scale (default 1.0)")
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
