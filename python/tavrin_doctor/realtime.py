"""Whether the system grants the real-time priority Config.realtime_priority asks."""

from __future__ import annotations

import os
import resource
import threading
from dataclasses import dataclass
from typing import Callable, Optional

from tavrin_doctor import procfs
from tavrin_doctor.permission import user_name
from tavrin_doctor.result import CheckResult, Status

NAME = "real-time limits"
CAP_SYS_NICE = 23
HIGHEST = 99
_TRIAL_S = 2.0


@dataclass(frozen=True)
class Limits:
    """What lets a process use SCHED_FIFO: RLIMIT_RTPRIO (soft, hard) or CAP_SYS_NICE."""
    user: str
    root: bool
    cap_sys_nice: bool
    soft: int
    hard: int


def current_limits() -> Limits:
    soft, hard = (HIGHEST if limit == resource.RLIM_INFINITY else limit
                  for limit in resource.getrlimit(resource.RLIMIT_RTPRIO))
    uid = os.geteuid()
    return Limits(user_name(uid), uid == 0, _has_cap_sys_nice(), soft, hard)


def _has_cap_sys_nice() -> bool:
    for line in procfs.read(procfs.PROC, os.getpid(), "status").splitlines():
        if line.startswith("CapEff:"):
            return bool(int(line.split()[1], 16) >> CAP_SYS_NICE & 1)
    return False


def try_fifo(priority: int) -> str:
    """Puts a thread of its own under SCHED_FIFO at `priority`, as the arm does its I/O
    thread; "" when granted, otherwise the system's reason. The thread ends at once."""
    outcome = ["no answer within the time allowed"]

    def trial() -> None:
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority))
            outcome[0] = ""
        except OSError as error:
            outcome[0] = error.strerror or str(error)

    thread = threading.Thread(target=trial, name="tavrin-doctor-rt", daemon=True)
    thread.start()
    thread.join(_TRIAL_S)
    return outcome[0]


def check_realtime(limits: Optional[Limits] = None,
                   trial: Callable[[int], str] = try_fifo) -> CheckResult:
    """From the limits, the highest priority the system should grant; then a thread tries it,
    since a container or control group may refuse what the limits allow."""
    limits = current_limits() if limits is None else limits
    hard = min(limits.hard, HIGHEST)
    if limits.cap_sys_nice:
        highest, why = HIGHEST, "root" if limits.root else "CAP_SYS_NICE"
    else:
        highest, why = min(limits.soft, HIGHEST), f"RLIMIT_RTPRIO {limits.soft}"
    if highest == 0:
        finding = (f"Config.realtime_priority will not be granted to {limits.user}: "
                   "RLIMIT_RTPRIO is 0 and the process lacks CAP_SYS_NICE; the arm then works "
                   "at its raised normal priority")
        if hard > 0:
            return CheckResult(NAME, Status.WARN, finding,
                               f"`ulimit -r {hard}` in the shell before starting the program "
                               "(the hard limit allows it)")
        return CheckResult(NAME, Status.WARN, finding,
                           f"a line `{limits.user} - rtprio 60` in /etc/security/limits.d/"
                           "99-robot.conf, then log in again (or CAP_SYS_NICE for the "
                           "program: see Scheduling in the threads guide)")
    refused = trial(highest)
    if refused:
        return CheckResult(NAME, Status.WARN,
                           f"the limits allow real-time priority {highest} ({why}), but the "
                           f"system refused SCHED_FIFO: {refused}",
                           "a container or control group without real-time time: run the "
                           "control program outside it, or give it real-time time")
    finding = f"Config.realtime_priority up to {highest} will be granted ({why})"
    if not limits.cap_sys_nice and highest < hard:
        finding += f"; `ulimit -r {hard}` raises it to the hard limit"
    return CheckResult(NAME, Status.OK, finding)
