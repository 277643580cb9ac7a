"""Check 5: session autogroup, and busy programs in this shell's session."""

from __future__ import annotations

import os
import time
from pathlib import Path
from typing import Callable, Optional

from tavrin_doctor import procfs
from tavrin_doctor.result import CheckResult, Status

NAME = "session autogroup"
# A process using this share of a core or more counts as busy.
BUSY_SHARE = 0.2
SAMPLE_S = 0.5

_FIX = ("start busy programs in a session of their own (`setsid prog`, another terminal, a "
        "systemd service), or the control program in one (`setsid prog`): in one session "
        "they were seen to keep the kernel from handing the serial device's bytes to the arm "
        "for 100 to 500 ms at a time")


def cpu_ticks(proc: Path, pid: int) -> Optional[int]:
    """User and system time in clock ticks, None when the process has ended."""
    line = procfs.read(proc, pid, "stat")
    # The command name in parentheses may hold spaces; the fields after it do not.
    fields = line[line.rfind(")") + 2:].split()
    try:
        return int(fields[11]) + int(fields[12])
    except (IndexError, ValueError):
        return None


def busy_processes(pids: list[int], proc: Path, sample_s: float,
                   wait: Callable[[float], None]) -> list[tuple[int, float]]:
    """Each process using BUSY_SHARE of a core or more over `sample_s`, with its share."""
    before = {pid: cpu_ticks(proc, pid) for pid in pids}
    start = time.monotonic()
    wait(sample_s)
    elapsed = max(sample_s, time.monotonic() - start)
    ticks_per_s = os.sysconf("SC_CLK_TCK")
    busy = []
    for pid, first in before.items():
        last = cpu_ticks(proc, pid)
        if first is not None and last is not None:
            share = (last - first) / ticks_per_s / elapsed
            if share >= BUSY_SHARE:
                busy.append((pid, share))
    return sorted(busy, key=lambda item: -item[1])


def check_autogroup(proc: Path = procfs.PROC, own_pid: Optional[int] = None,
                    sample_s: float = SAMPLE_S,
                    wait: Callable[[float], None] = time.sleep) -> CheckResult:
    own_pid = os.getpid() if own_pid is None else own_pid
    try:
        enabled = (proc / "sys/kernel/sched_autogroup_enabled").read_text().strip()
    except OSError:
        return CheckResult(NAME, Status.OK, "this kernel does not schedule sessions as groups")
    if enabled != "1":
        return CheckResult(NAME, Status.OK, "off: the kernel does not schedule sessions as groups")
    group = procfs.read(proc, own_pid, "autogroup").split(" ")[0]
    if not group:
        return CheckResult(NAME, Status.OK, "on; this session's group could not be read")
    members = [pid for pid in procfs.pids(proc) if pid != own_pid
               and procfs.read(proc, pid, "autogroup").split(" ")[0] == group]
    busy = busy_processes(members, proc, sample_s, wait)
    if not busy:
        return CheckResult(NAME, Status.OK,
                           f"on; no other process of this session ({group.lstrip('/')}) is "
                           f"busy ({len(members)} looked at)")
    named = ", ".join(f"pid {pid} {procfs.command(proc, pid)} ({share:.0%} of a core)"
                      for pid, share in busy)
    return CheckResult(NAME, Status.WARN, f"on, and busy in this session: {named}", _FIX)
