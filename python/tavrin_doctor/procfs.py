"""The processes under a /proc tree (the real one, or a made one in tests)."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator

PROC = Path("/proc")
# A command line longer than this is cut: the line is for a person to recognise the program.
_SHOWN_COMMAND = 60


def pids(proc: Path) -> Iterator[int]:
    with os.scandir(proc) as entries:
        for entry in entries:
            if entry.name.isdigit():
                yield int(entry.name)


def read(proc: Path, pid: int, name: str) -> str:
    """A file of the process, "" when the process has ended or hides it."""
    try:
        return (proc / str(pid) / name).read_text(errors="replace")
    except OSError:
        return ""


def stat_fields(proc: Path, pid: int) -> list[str]:
    """The fields of the process's stat after its command name, from the state (field 3) on;
    empty when the process has ended."""
    line = read(proc, pid, "stat")
    # The command name in parentheses may hold spaces; the fields after it do not.
    return line[line.rfind(")") + 2:].split()


def command(proc: Path, pid: int) -> str:
    """The command line as typed, or the short name when the command line is empty (a
    kernel thread, a process that has just ended)."""
    line = " ".join(read(proc, pid, "cmdline").replace("\0", " ").split())
    line = line or read(proc, pid, "comm").strip() or "?"
    return line if len(line) <= _SHOWN_COMMAND else line[:_SHOWN_COMMAND - 3] + "..."
