"""Check 6: whether the system grants the real-time priority Config.realtime_priority asks."""

from __future__ import annotations

import os
import pwd
import resource
import threading

from tavrin_doctor import procfs
from tavrin_doctor.result import CheckResult, Status

NAME = "real-time limits"
CAP_SYS_NICE = 23
HIGHEST = 99
_TRIAL_S = 2.0


def has_cap_sys_nice() -> bool:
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


def check_realtime() -> CheckResult:
    soft, hard = (HIGHEST if limit == resource.RLIM_INFINITY else limit
                  for limit in resource.getrlimit(resource.RLIMIT_RTPRIO))
    user = _user_name()
    if has_cap_sys_nice():
        highest, why = HIGHEST, "CAP_SYS_NICE" if os.geteuid() else "root"
    else:
        highest, why = min(soft, HIGHEST), f"RLIMIT_RTPRIO {soft}"
    if highest == 0:
        finding = (f"Config.realtime_priority will not be granted to {user}: RLIMIT_RTPRIO is 0 "
                   "and the process lacks CAP_SYS_NICE; the arm then works at its raised "
                   "normal priority")
        if hard > 0:
            return CheckResult(NAME, Status.WARN, finding,
                               f"`ulimit -r {min(hard, HIGHEST)}` in the shell before starting "
                               "the program (the hard limit allows it)")
        return CheckResult(NAME, Status.WARN, finding,
                           f"a line `{user} - rtprio 60` in /etc/security/limits.d/"
                           "99-robot.conf, then log in again (or CAP_SYS_NICE for the "
                           "program: see Scheduling in the README)")
    refused = try_fifo(highest)
    if refused:
        return CheckResult(NAME, Status.WARN,
                           f"the limits allow real-time priority {highest} ({why}), but the "
                           f"system refused SCHED_FIFO: {refused}",
                           "a container or control group without real-time time: run the "
                           "control program outside it, or give it real-time time")
    finding = f"Config.realtime_priority up to {highest} will be granted ({why})"
    if highest < min(hard, HIGHEST):
        finding += f"; `ulimit -r {min(hard, HIGHEST)}` raises it to the hard limit"
    return CheckResult(NAME, Status.OK, finding)


def _user_name() -> str:
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return str(os.geteuid())
