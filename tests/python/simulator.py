"""Test-side handle of a tavrin-sim process (the simulated controller, built by the build)."""

from __future__ import annotations

import os
import selectors
import signal
import subprocess
from pathlib import Path

from controller import DEADLINE

REPO = Path(__file__).resolve().parents[2]


def parse_counters(output: str) -> dict[str, int]:
    """The "name: value" lines tavrin-sim prints at exit."""
    counters = {}
    for line in output.splitlines():
        name, colon, value = line.strip().rpartition(": ")
        if colon and value.isdigit():
            counters[name] = int(value)
    return counters


def first_received(output: str) -> str:
    """The name of the first frame the simulator received, from its exit report; "" if none."""
    for line in output.splitlines():
        name, colon, value = line.strip().partition(": ")
        if colon and name == "first received":
            return value
    return ""


class Simulator:
    """Starts tavrin-sim with a link at `link`; `device` is the path it printed first."""

    @staticmethod
    def binary() -> Path:
        """The one ctest names in TAVRIN_SIM, else the one of the default build directory."""
        binary = Path(os.environ.get("TAVRIN_SIM", REPO / "build" / "sim" / "tavrin-sim"))
        if not binary.exists():
            raise RuntimeError(f"{binary} is missing: build the project first (scripts/test.sh)")
        return binary

    def __init__(self, link: Path, *options: str) -> None:
        binary = self.binary()
        self.link = link
        self.output = ""  # what it printed at exit, counters included, once stopped
        self.process = subprocess.Popen(
            [str(binary), "--link", str(link), *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            ready = selector.select(DEADLINE)
        self.device = self.process.stdout.readline().strip() if ready else ""
        if not self.device:
            self.kill()
            raise RuntimeError("tavrin-sim printed no device path")

    def stop(self, signal_number: int = signal.SIGINT) -> tuple[int, dict[str, int], str]:
        """Ends it with `signal_number`: its exit code, its counters and its standard error."""
        self.process.send_signal(signal_number)
        output, errors = self.process.communicate(timeout=DEADLINE)
        self.output = output
        return self.process.returncode, parse_counters(output), errors

    def kill(self) -> None:
        """Ends it at once, as a crash would: no clean-up, the link stays behind."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate(timeout=DEADLINE)

    def close(self) -> None:
        if self.process.poll() is None:
            self.kill()
        else:
            self.process.communicate(timeout=DEADLINE)
