"""A program run in a detached tmux session of a fixed size, read as a person would see it."""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, TypeVar

# Generous: a busy machine may take seconds to start an interpreter and draw.
DEADLINE_S = 20.0
TMUX = shutil.which("tmux") or "/usr/bin/tmux"

T = TypeVar("T")


class TerminalPane:
    """One tmux server of its own, so that nothing else on the machine sees or disturbs it.

    The program runs under a shell, as one typed at a prompt does, which prints its exit status
    when it ends: tmux itself, as the direct parent, was seen here to miss a child's exit now
    and then (the process a zombie, the pane not dead, until another SIGCHLD came)."""

    def __init__(self, width: int = 100, height: int = 40) -> None:
        # A folder of its own under /tmp: a socket's path may not be much longer than 100 bytes.
        self._folder = Path(tempfile.mkdtemp(prefix="tmux-"))
        self._socket = self._folder / "sock"
        self._config = self._folder / "tmux.conf"
        # The screen stays readable after the shell has ended.
        self._config.write_text("set -g remain-on-exit on\n")
        self._width, self._height = width, height
        self._started = False

    def start(self, command: list[str], environment: dict[str, str]) -> None:
        variables = [f"-e{name}={value}" for name, value in environment.items()]
        self._tmux("new-session", "-d", "-s", "pane", "-x", str(self._width),
                   "-y", str(self._height), *variables, "--", "bash", "-c",
                   '"$@"; echo "exit status $?"', "bash", *command)
        self._started = True

    def text(self) -> str:
        return self._tmux("capture-pane", "-p", "-t", "pane").stdout

    def wait_for(self, probe: Callable[[str], T], what: str,
                 deadline_s: float = DEADLINE_S) -> T:
        """Reads the pane until `probe` of its text returns something truthy."""
        end = time.monotonic() + deadline_s
        while True:
            text = self.text()
            found = probe(text)
            if found:
                return found
            if time.monotonic() > end:
                raise AssertionError(f"no {what} within {deadline_s:g} s; the pane:\n{text}")
            time.sleep(0.1)

    def wait_for_text(self, pattern: str, deadline_s: float = DEADLINE_S) -> re.Match[str]:
        return self.wait_for(lambda text: re.search(pattern, text, re.MULTILINE),
                             repr(pattern), deadline_s)

    def send_keys(self, *keys: str) -> None:
        self._tmux("send-keys", "-t", "pane", *keys)

    def pid(self) -> int:
        """The program's process, the shell's one child."""
        shell = int(self._tmux("display-message", "-p", "-t", "pane", "#{pane_pid}").stdout)
        children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        assert len(children) == 1, f"the shell has children {children}"
        return int(children[0])

    def signal(self, number: signal.Signals) -> None:
        os.kill(self.pid(), number)

    def wait_for_exit(self, deadline_s: float = DEADLINE_S) -> int:
        """The program's exit status once it has ended."""
        return int(self.wait_for_text(r"^exit status (\d+)$", deadline_s).group(1))

    def close(self) -> None:
        if self._started:
            self._tmux("kill-server", check=False)
        shutil.rmtree(self._folder, ignore_errors=True)

    def _tmux(self, *arguments: str, check: bool = True) -> subprocess.CompletedProcess[str]:
        return subprocess.run([TMUX, "-S", str(self._socket), "-f", str(self._config),
                               *arguments], capture_output=True, text=True, check=check,
                              timeout=DEADLINE_S)
