"""Session autogroup, and busy programs in this shell's session."""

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


# The kernel's flag for its own threads (stat field 9); they are never a user's program.
_PF_KTHREAD = 0x00200000
# What the kernel shows for a process of the system's own group: one that never started a
# session of its own (init, daemons, and everything they start without setsid).
_SYSTEM_GROUP = ""


def is_kernel_thread(proc: Path, pid: int) -> bool:
    fields = procfs.stat_fields(proc, pid)
    try:
        return bool(int(fields[6]) & _PF_KTHREAD)
    except (IndexError, ValueError):
        return False


def group_of(proc: Path, pid: int) -> Optional[str]:
    """The process's autogroup, _SYSTEM_GROUP for the system's own, None when unreadable."""
    try:
        return (proc / str(pid) / "autogroup").read_text(errors="replace").split(" ")[0].strip()
    except OSError:
        return None


def cpu_ticks(proc: Path, pid: int) -> Optional[int]:
    """User and system time in clock ticks, None when the process has ended."""
    fields = procfs.stat_fields(proc, pid)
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
    group = group_of(proc, own_pid)
    if group is None:
        return CheckResult(NAME, Status.OK, "on; this session's group could not be read")
    # A program in the system's group shares it with every daemon and everything they
    # started, so a busy one there holds the control program up just as one in its session.
    members = [pid for pid in procfs.pids(proc) if pid != own_pid
               and group_of(proc, pid) == group
               and not (group == _SYSTEM_GROUP and is_kernel_thread(proc, pid))]
    where = ("the system's group, no session of its own" if group == _SYSTEM_GROUP
             else group.lstrip("/"))
    busy = busy_processes(members, proc, sample_s, wait)
    if not busy:
        return CheckResult(NAME, Status.OK,
                           f"on; no other process of this session ({where}) is "
                           f"busy ({len(members)} looked at)")
    named = ", ".join(f"pid {pid} {procfs.command(proc, pid)} ({share:.0%} of a core)"
                      for pid, share in busy)
    return CheckResult(NAME, Status.WARN, f"on, and busy in this session ({where}): {named}",
                       _FIX)
