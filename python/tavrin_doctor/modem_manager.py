"""A modem manager that may probe the arm's CDC ACM device."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Optional

from tavrin_doctor import procfs
from tavrin_doctor.result import CheckResult, Status
from tavrin_doctor.target import Target, port_ids

NAME = "modem manager"
COMMAND = "ModemManager"
# udev's database: one file per device, "c<major>:<minor>" for a character device.
UDEV_DATA = Path("/run/udev/data")
IGNORE = "ID_MM_DEVICE_IGNORE"


def modem_managers(proc: Path) -> list[int]:
    return [pid for pid in procfs.pids(proc) if procfs.read(proc, pid, "comm").strip() == COMMAND]


def told_to_ignore(target: Target, udev_data: Path) -> bool:
    """Whether a udev rule has marked the device for ModemManager to leave alone."""
    record = udev_data / f"c{os.major(target.rdev)}:{os.minor(target.rdev)}"
    try:
        return f"E:{IGNORE}=1" in record.read_text(errors="replace").splitlines()
    except OSError:
        return False


def check_modem_manager(target: Optional[Target], proc: Path = procfs.PROC,
                        udev_data: Path = UDEV_DATA) -> CheckResult:
    running = modem_managers(proc)
    if not running:
        return CheckResult(NAME, Status.OK, f"{COMMAND} is not running")
    shown = f"{COMMAND} runs (pid {', '.join(map(str, running))})"
    if target is not None and target.is_pseudo_terminal:
        return CheckResult(NAME, Status.OK, f"{shown}, and leaves pseudo-terminals alone")
    if target is not None and told_to_ignore(target, udev_data):
        return CheckResult(NAME, Status.OK,
                           f"{shown}; udev tells it to leave {target.path} alone ({IGNORE})")
    device = target.path if target is not None else "the arm's device"
    vendor, product = port_ids(target.port if target is not None else None)
    return CheckResult(
        NAME, Status.WARN,
        f"{shown} and may probe {device}: after a CDC ACM device is plugged in it may open "
        "it and send modem commands for some seconds, which the controller reads as noise",
        f'tell it to leave the arm alone: a line `ATTRS{{idVendor}}=="{vendor}", '
        f'ATTRS{{idProduct}}=="{product}", ENV{{{IGNORE}}}="1"` in '
        "/etc/udev/rules.d/70-tavrin-arm.rules, then `sudo udevadm control --reload` and plug "
        "the arm in again; or, on a machine without a modem, `sudo systemctl disable --now "
        "ModemManager`")
