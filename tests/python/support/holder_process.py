"""Another process that has a device open, as a second program on the arm would."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

_HOLD = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
if sys.argv[2] == "lock":
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("holding", flush=True)
sys.stdin.read()
"""


class HolderProcess:
    """Opens `device` in a process of its own, locked with the lock serial tools share (flock)
    when `lock`, and keeps it until release()."""

    def __init__(self, device: str, lock: bool = True) -> None:
        self._process = subprocess.Popen(
            [sys.executable, "-c", _HOLD, device, "lock" if lock else "open"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.pid = self._process.pid
        assert self._process.stdout is not None
        assert self._process.stdout.readline() == "holding\n"

    def shown(self) -> str:
        """The process as a busy device's message names it: its command line, words joined by
        one blank, cut at 60 characters."""
        typed = " ".join(Path(f"/proc/{self.pid}/cmdline").read_text().replace("\0", " ")
                         .split())
        command = typed if len(typed) <= 60 else typed[:57] + "..."
        return f"pid {self.pid} ({command})"

    def release(self) -> None:
        if self._process.poll() is None:
            self._process.communicate(timeout=10)
