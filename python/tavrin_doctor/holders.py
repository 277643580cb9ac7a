"""Another process that has the device open."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Optional

from tavrin_doctor import modem_manager, procfs
from tavrin_doctor.result import CheckResult, Status
from tavrin_doctor.target import Target

NAME = "other processes"


def holders(path: str, proc: Path, own_pid: int) -> tuple[list[int], int]:
    """The processes with a descriptor on `path`, and how many processes could not be looked
    into (those of other users, for anyone but root)."""
    found, hidden = [], 0
    for pid in procfs.pids(proc):
        if pid == own_pid:
            continue
        fds = proc / str(pid) / "fd"
        try:
            names = os.listdir(fds)
        except PermissionError:
            hidden += 1
            continue
        except OSError:
            continue  # ended meanwhile
        for name in names:
            try:
                if os.readlink(fds / name) == path:
                    found.append(pid)
                    break
            except OSError:
                continue
    return found, hidden


def named(proc: Path, pids: list[int]) -> str:
    """The processes as a person recognises them: "pid 41 (python3 control.py), ..."."""
    return ", ".join(f"pid {pid} ({procfs.command(proc, pid)})" for pid in pids)


def check_holders(target: Target, proc: Path = procfs.PROC,
                  own_pid: Optional[int] = None) -> CheckResult:
    """Its details hold the pids found ("pids"), for the checks that must not run beside
    them."""
    found, hidden = holders(target.path, proc, os.getpid() if own_pid is None else own_pid)
    details = {"pids": found, "processes_not_looked_into": hidden}
    unseen = (f"; {hidden} processes of other users could not be looked into "
              f"(`sudo tavrin-doctor {target.named}` looks into all)" if hidden else "")
    if not found:
        whose = "process of yours" if hidden else "other process"
        return CheckResult(NAME, Status.OK, f"no {whose} has {target.path} open{unseen}",
                           details=details)
    fix = (f"close the device in that program, or end it (`kill {' '.join(map(str, found))}`): "
           "two programs reading one serial device each get a part of its bytes")
    if any(procfs.read(proc, pid, "comm").strip() == modem_manager.COMMAND for pid in found):
        fix += "; ModemManager probes it: see modem manager below"
    return CheckResult(NAME, Status.PROBLEM, f"{target.path} is open in {named(proc, found)}"
                       f"{unseen}", fix, details)
