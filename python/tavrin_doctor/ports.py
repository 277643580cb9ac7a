"""The USB serial devices present, and whether the named device is one of them."""

from __future__ import annotations

import os
import stat
from typing import Optional, Sequence

from tavrin_doctor.result import CheckResult, Status
from tavrin_doctor.target import Port, Target, describe_port

NAME = "USB serial devices"

_PLUG_IN = ("plug the arm in and switch its controller on; `sudo dmesg | tail` shows whether "
            "the kernel saw it (nothing there: try another cable, a charge-only one carries no "
            "data). To try without an arm: `tavrin-sim --link /tmp/arm.tty &`, then "
            "`tavrin-doctor /tmp/arm.tty`")


def _present(ports: Sequence[Port]) -> str:
    if not ports:
        return "no USB serial device is present"
    return "present: " + "; ".join(describe_port(port) for port in ports)


def _port_of(path: str, ports: Sequence[Port]) -> Optional[Port]:
    return next((p for p in ports if os.path.realpath(str(p["device"])) == path), None)


def check_ports(device: Optional[str],
                ports: Sequence[Port]) -> tuple[CheckResult, Optional[Target]]:
    """The result, and the device the other checks should look at (None when there is none
    to look at). Without `device`, the one USB serial device present is taken."""
    if device is None:
        return _choose(ports)
    try:
        status = os.stat(device)
    except FileNotFoundError:
        gone = os.path.realpath(device)
        where = (f"{device} is a link to {gone}, which does not exist"
                 if os.path.islink(device) else f"{device} does not exist")
        if os.path.islink(device) and gone.startswith("/dev/pts/"):
            fix = ("the program that made this link to a pseudo-terminal (a simulator) has "
                   "ended: start it again")
        elif ports:
            fix = f"name one of those: tavrin-doctor {_stable_name(ports[0])}"
        else:
            fix = _PLUG_IN
        return CheckResult(NAME, Status.PROBLEM, f"{where}; {_present(ports)}", fix), None
    except OSError as error:
        return CheckResult(NAME, Status.PROBLEM,
                           f"cannot look at {device}: {error.strerror}",
                           "a folder on its path is closed to you: name the device by a "
                           "path you may reach, such as its /dev/ name"), None
    if not stat.S_ISCHR(status.st_mode):
        kind = "a folder" if stat.S_ISDIR(status.st_mode) else "a regular file"
        return CheckResult(NAME, Status.PROBLEM,
                           f"{device} is {kind}, not a serial device; {_present(ports)}",
                           "name the arm's device: its /dev/serial/by-id/ name, or "
                           "/dev/ttyACM<n>"), None
    path = os.path.realpath(device)
    port = _port_of(path, ports)
    target = Target(device, path, status.st_rdev, port)
    if port is not None:
        finding = _present(ports)
        if port["by_id"] and device != port["by_id"]:
            finding += (f"; {device} is also {port['by_id']}, a name that stays the same "
                        "after a replug (use it in Config.device)")
        return CheckResult(NAME, Status.OK, finding), target
    if target.is_pseudo_terminal:
        return CheckResult(NAME, Status.OK,
                           f"{target.shown} is a pseudo-terminal (a simulated controller such "
                           f"as tavrin-sim), not a USB device; {_present(ports)}"), target
    return CheckResult(NAME, Status.WARN,
                       f"{target.shown} is no USB serial device; {_present(ports)}",
                       "the arm's controller shows up as a USB CDC ACM device, "
                       "/dev/ttyACM<n>: is this the right name?"), target


def _stable_name(port: Port) -> str:
    return str(port["by_id"] or port["device"])


def _choose(ports: Sequence[Port]) -> tuple[CheckResult, Optional[Target]]:
    if not ports:
        return CheckResult(NAME, Status.PROBLEM, _present(ports), _PLUG_IN), None
    if len(ports) > 1:
        return CheckResult(NAME, Status.PROBLEM,
                           f"several, which is the arm? {_present(ports)}",
                           f"name it: tavrin-doctor {_stable_name(ports[0])} (or another "
                           "of those)"), None
    return check_ports(_stable_name(ports[0]), ports)
