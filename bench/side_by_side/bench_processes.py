"""The two kinds of process side_by_side.py runs: answering controllers and clients."""

from __future__ import annotations

import json
import os
import select
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
# The message table the clients' codec shares with the Python tests.
MESSAGES_DIR = BENCH_DIR.parents[1] / "tests" / "python" / "support"
# Room for the client to be ready for its first tick once it has been told when that is.
START_MARGIN_NS = 100_000_000


def read_line(stream, timeout: float) -> str | None:
    """One line from a child's pipe, or None when none comes within `timeout` seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        return None
    return stream.readline() or None


@dataclass
class ControllerReport:
    status_written: int = 0
    status_waited: int = 0  # written behind bytes the client had not read yet
    status_stalled: int = 0  # frames given up: the client had left the line full
    status_skipped: int = 0  # deadlines already past when the controller got to them
    mit_arrivals: list[tuple[int, int]] = field(default_factory=list)  # (seq, ns), in order


class ControllerProcess:
    """An answering_controller on a pseudo-terminal of its own; `device` is the path to open."""

    def __init__(self, executable: Path) -> None:
        self._process = subprocess.Popen([str(executable)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        line = read_line(self._process.stdout, 10.0)
        if not line:
            self._process.kill()
            raise RuntimeError(f"{executable} printed no device path")
        self.device = line.strip()

    def stream(self, rate_hz: int, first_write_ns: int) -> None:
        assert self._process.stdin is not None
        self._process.stdin.write(f"stream {rate_hz} {first_write_ns}\n")
        self._process.stdin.flush()

    def finish(self) -> ControllerReport:
        """Ends the controller and returns what it saw."""
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.close()
        report = ControllerReport()
        lines = iter(self._process.stdout.read().splitlines())
        self._process.wait()
        for line in lines:
            words = line.split()
            if not words:
                continue
            if words[0] == "status":
                (report.status_written, report.status_waited, report.status_stalled,
                 report.status_skipped) = map(int, words[1:5])
            elif words[0] == "mit":
                for _ in range(int(words[1])):
                    seq, ns = next(lines).split()
                    report.mit_arrivals.append((int(seq), int(ns)))
        return report


class ClientProcess:
    """A client_process.py serving jobs for one client kind (ours, peer or floor)."""

    def __init__(self, impl: str, env: dict[str, str]) -> None:
        self.impl = impl
        self._env = env
        self._start()

    def _start(self) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(BENCH_DIR / "client_process.py"), self.impl],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self._env)

    def run(self, workload: str, params: dict, controllers: list[ControllerProcess],
            status_hz: int, timeout: float) -> dict | None:
        """Runs one job against `controllers`, which stream status at `status_hz` (0: none)
        from the job's start. None when the client failed or overran `timeout` seconds."""
        job = {"workload": workload, "params": params, "devices": [c.device for c in controllers]}
        stdin, stdout = self._process.stdin, self._process.stdout
        assert stdin is not None and stdout is not None
        try:
            stdin.write(json.dumps(job) + "\n")
            stdin.flush()
            line = read_line(stdout, 30.0)
            if line is None or "connected" not in json.loads(line):
                raise RuntimeError(f"{self.impl}: could not connect: {line!r}")
            t0 = time.monotonic_ns() + START_MARGIN_NS
            if status_hz:
                for controller in controllers:
                    controller.stream(status_hz, t0)
            stdin.write(f"{t0}\n")
            stdin.flush()
            line = read_line(stdout, timeout)
            if line is None:
                raise RuntimeError(f"{self.impl}: {workload} did not finish in {timeout:.0f} s")
            return json.loads(line)
        except (RuntimeError, OSError, ValueError) as failure:
            print(f"  {failure}; restarting the client", file=sys.stderr)
            self._process.kill()
            self._process.wait()
            self._start()
            return None

    def close(self) -> None:
        assert self._process.stdin is not None
        self._process.stdin.close()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


def child_environment(build_dir: Path) -> dict[str, str]:
    """The module from the build, the benchmark's own modules and the message table beside
    it."""
    env = dict(os.environ)
    paths = [str(build_dir / "python"), str(BENCH_DIR), str(MESSAGES_DIR)]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env
