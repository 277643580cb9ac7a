"""The `tavrin-doctor` command: runs the checks, prints one entry for each, and exits 1 when
something needs fixing (0 when all is well, warnings included)."""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import textwrap
from typing import Optional, TextIO

from tavrin_doctor import link
from tavrin_doctor.examine import NEED_A_DEVICE, examine
from tavrin_doctor.result import CheckResult, Status

MARKS = {Status.OK: "  ok", Status.WARN: "  warn", Status.PROBLEM: "PROBLEM"}
_MARK_WIDTH = 9


def exit_code(results: list[CheckResult]) -> int:
    return 1 if any(result.status is Status.PROBLEM for result in results) else 0


def print_result(result: CheckResult, out: TextIO, width: int) -> None:
    indent = " " * _MARK_WIDTH
    lines = textwrap.wrap(f"{result.name}: {result.finding}", width,
                          initial_indent=MARKS[result.status].ljust(_MARK_WIDTH),
                          subsequent_indent=indent, break_on_hyphens=False)
    if result.fix and result.status is not Status.OK:
        lines += textwrap.wrap(f"fix: {result.fix}", width, initial_indent=indent,
                               subsequent_indent=indent + "     ", break_on_hyphens=False)
    print("\n".join(lines), file=out, flush=True)


def summary(results: list[CheckResult]) -> str:
    problems = sum(result.status is Status.PROBLEM for result in results)
    warnings = sum(result.status is Status.WARN for result in results)
    counted = [f"{problems} problem{'s' * (problems != 1)}",
               f"{warnings} warning{'s' * (warnings != 1)}"]
    if problems:
        verdict = "something needs fixing"
    elif warnings:
        verdict = "the arm should work; the warnings say what could make it better"
    else:
        verdict = "all is well"
    done = {result.name for result in results}
    skipped = [name for name in NEED_A_DEVICE if name not in done]
    return (", ".join(counted) + f": {verdict}"
            + (f"; not checked without a device: {', '.join(skipped)}" if skipped else ""))


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="tavrin-doctor",
        description="Finds what keeps the arm's USB serial link from working: the device, "
                    "permission, other programs holding it, a modem manager, scheduling, "
                    "real-time limits, then the link itself. Exit code 0 when nothing needs "
                    "fixing (warnings allowed), 1 when something does.")
    parser.add_argument("device", nargs="?",
                        help="the arm's serial device (default: the one USB serial device "
                             "present)")
    parser.add_argument("--seconds", type=float, default=link.SECONDS,
                        help="how long to read telemetry (default %(default)s)")
    parser.add_argument("--json", action="store_true", help="print one JSON object instead")
    arguments = parser.parse_args(argv)
    if not 0 < arguments.seconds <= 60:
        parser.error("--seconds must be above 0 and at most 60")

    import tavrin_usb

    width = min(shutil.get_terminal_size((100, 24)).columns, 100) - 1
    results: list[CheckResult] = []
    try:
        if not arguments.json:
            print(f"tavrin-doctor: {arguments.device or 'looking for the arm'}", flush=True)
        for result in examine(arguments.device, tavrin_usb.list_ports(), arguments.seconds):
            results.append(result)
            if not arguments.json:
                print_result(result, sys.stdout, width)
    except KeyboardInterrupt:
        print("tavrin-doctor: interrupted", file=sys.stderr)
        return 130
    if arguments.json:
        print(json.dumps({"device": arguments.device,
                          "checks": [result.as_dict() for result in results],
                          "summary": summary(results), "exit_code": exit_code(results)},
                         indent=2))
    else:
        print(textwrap.fill(summary(results), width, break_on_hyphens=False))
    return exit_code(results)
