"""A tavrin-ros2 process, started with ROS parameters and ended with a signal."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path
from typing import Any

ENDING_TIMEOUT_S = 20.0


def command_line() -> list[str]:
    """The installed console script when there is one (a pip-installed package), else the
    package run as a module (a build tree's)."""
    beside = Path(sys.executable).with_name("tavrin-ros2")
    if beside.is_file():
        return [str(beside)]
    on_path = shutil.which("tavrin-ros2")
    return [on_path] if on_path else [sys.executable, "-m", "tavrin_ros2"]


def parameter_text(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(parameter_text(v) for v in value) + "]"
    return str(value)


class DriverProcess:
    def __init__(self, log: Path, env: dict[str, str], parameters: dict[str, Any],
                 ros_arguments: tuple[str, ...] = (), launcher: tuple[str, ...] = ()) -> None:
        arguments = [part for name, value in parameters.items()
                     for part in ("-p", f"{name}:={parameter_text(value)}")]
        self.log_path = log
        self._log = open(log, "wb")
        self.process = subprocess.Popen(
            [*launcher, *command_line(), "--ros-args", *arguments, *ros_arguments],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, env=env)

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def end(self, signum: int = signal.SIGINT) -> int:
        """Sends `signum` and returns the exit code."""
        self.process.send_signal(signum)
        try:
            return self.process.wait(timeout=ENDING_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"tavrin-ros2 did not end within {ENDING_TIMEOUT_S:g} s of "
                                 f"signal {signum}; its log:\n{self.log()}")

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()
