"""The `tavrin-monitor` command: a live terminal view of an arm, from its device or from a
recording that a control program is writing."""

from __future__ import annotations

import argparse
import signal
import sys
import time
from types import FrameType

from rich.console import Console
from rich.live import Live

from tavrin_monitor.source import DeviceHeld, Source
from tavrin_monitor.view import Limits, render


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="tavrin-monitor",
        description="Show the arm's mode, joints, gripper, telemetry and link health, live. "
                    "Watches a device (no session is opened, nothing is commanded) or follows "
                    "a recording that a running program writes; a device another program "
                    "holds is refused, as watching it would take from that program. Ctrl-C "
                    "quits.")
    parser.add_argument("device_argument", nargs="?", metavar="DEVICE",
                        help="the arm's serial device, e.g. /dev/ttyACM0")
    parser.add_argument("--device", help="the same as DEVICE")
    parser.add_argument("--recording", metavar="PATH",
                        help="follow this recording instead of opening a device")
    parser.add_argument("--refresh", type=_positive, default=10.0, metavar="HZ",
                        help="screen refreshes per second (default 10)")
    parser.add_argument("--feedback-interval", type=_positive, default=1.0, metavar="S",
                        help="seconds between motor feedback reads for the temperatures, "
                             "device only (default 1)")
    parser.add_argument("--hot", type=float, default=Limits.hot_c, metavar="CELSIUS",
                        help=f"motor temperature shown as hot (default {Limits.hot_c:g})")
    parser.add_argument("--stale", type=_positive, default=Limits.stale_after_s, metavar="S",
                        help="status age shown as stale (default "
                             f"{Limits.stale_after_s:g})")
    arguments = parser.parse_args(argv)
    if arguments.device_argument and arguments.device:
        parser.error("give the device once, as DEVICE or as --device")
    arguments.device = arguments.device or arguments.device_argument
    if bool(arguments.device) == bool(arguments.recording):
        parser.error("give either a device or --recording PATH")
    return arguments


def _positive(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def open_source(arguments: argparse.Namespace) -> Source:
    if arguments.recording:
        from tavrin_monitor.recording_source import RecordingSource

        return RecordingSource(arguments.recording)
    from tavrin_monitor.device_source import DeviceSource

    return DeviceSource(arguments.device, feedback_interval_s=arguments.feedback_interval)


def run(source: Source, limits: Limits, refresh_hz: float, console: Console) -> None:
    """Draws until interrupted, on absolute deadlines so that the refresh rate does not drift
    with the time a draw takes. The view is drawn in place where the command was typed, not on
    a screen of its own: it costs half as much to draw, and its last state stays in the
    terminal after Ctrl-C."""
    period = 1.0 / refresh_hz
    with Live(console=console, auto_refresh=False) as live:
        next_draw = time.monotonic()
        while True:
            live.update(render(source.snapshot(), limits), refresh=True)
            # A draw that overran its period starts the next one at once, without a burst.
            now = time.monotonic()
            next_draw = max(next_draw + period, now)
            time.sleep(next_draw - now)


def _end_on_sigterm(signum: int, frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def refusal(held: DeviceHeld) -> str:
    """What the monitor says when another program has the device to itself."""
    return (f"tavrin-monitor: {held}\n"
            "tavrin-monitor: another program has the arm; watching the device beside it would "
            "take a share of that program's telemetry and answers. Have the program record "
            "(arm.start_recording(\"run.tvr\")) and follow that: "
            "tavrin-monitor --recording run.tvr")


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGTERM, _end_on_sigterm)
    source = open_source(arguments)
    try:
        run(source, Limits(stale_after_s=arguments.stale, hot_c=arguments.hot),
            arguments.refresh, Console())
    except KeyboardInterrupt:
        pass
    except DeviceHeld as held:
        print(refusal(held), file=sys.stderr)
        return 1
    finally:
        source.close()
    return 0
