"""Whether this user may open the device, and which group to join when not."""

from __future__ import annotations

import grp
import os
import pwd
import stat
from dataclasses import dataclass

from tavrin_doctor.result import CheckResult, Status
from tavrin_doctor.target import Target, port_ids

NAME = "permission"
# The group Debian, Ubuntu and Fedora give serial devices.
SERIAL_GROUP = "dialout"


@dataclass(frozen=True)
class Identity:
    """Who opens the device: the user's name, and the groups of this login (which lack a
    group the user joined after logging in)."""
    name: str
    groups: frozenset[int]


def current_identity() -> Identity:
    return Identity(user_name(os.geteuid()), frozenset([os.getegid(), *os.getgroups()]))


def check_permission(target: Target) -> CheckResult:
    """The kernel's own answer (os.access, which heeds access control lists too), and from the
    mode bits and the user's groups, why not."""
    try:
        status = os.stat(target.path)
    except OSError as error:
        return CheckResult(NAME, Status.PROBLEM, f"cannot look at {target.path}: "
                           f"{error.strerror}", "a folder on its path is closed to you")
    who = current_identity()
    allowed = os.access(target.path, os.R_OK | os.W_OK,
                        effective_ids=os.access in os.supports_effective_ids)
    owner, group = user_name(status.st_uid), _group_name(status.st_gid)
    shown = f"{target.path} ({stat.filemode(status.st_mode)} {owner}:{group})"
    if allowed:
        return CheckResult(NAME, Status.OK, f"{who.name} may open {shown}")
    finding = f"{who.name} cannot open {shown}"
    group_may = status.st_mode & (stat.S_IRGRP | stat.S_IWGRP) == stat.S_IRGRP | stat.S_IWGRP
    if target.is_pseudo_terminal:
        fix = (f"the pseudo-terminal belongs to {owner}: start the simulator as {who.name}, "
               f"or run this program as {owner}")
    elif group_may and status.st_gid != 0 and status.st_gid in who.groups:
        fix = (f"the mode lets {group} in, so an access control list or a security module "
               f"refuses: see `getfacl {target.path}`")
    elif group_may and status.st_gid != 0 and status.st_gid in _configured_groups(who):
        finding += f": {who.name} is in {group}, but this login began before joining it"
        fix = f"log out and in again (or run `newgrp {group}` in this shell)"
    elif group_may and status.st_gid != 0:
        finding += f": {who.name} is not in the group {group}"
        fix = (f"join the group: `sudo usermod -aG {group} {who.name}`, then log out and in "
               "again")
    else:
        vendor, product = port_ids(target.port)
        finding += f": only {owner} may"
        fix = (f"let the group {SERIAL_GROUP} in with a udev rule, a line "
               f'`SUBSYSTEM=="tty", ATTRS{{idVendor}}=="{vendor}", '
               f'ATTRS{{idProduct}}=="{product}", GROUP="{SERIAL_GROUP}", MODE="0660"` in '
               "/etc/udev/rules.d/70-tavrin-arm.rules, then `sudo udevadm control --reload` "
               f"and plug the arm in again; then join the group: `sudo usermod -aG "
               f"{SERIAL_GROUP} {who.name}` and log in again")
    return CheckResult(NAME, Status.PROBLEM, finding, fix)


def _configured_groups(who: Identity) -> set[int]:
    """The groups the user gets at the next login."""
    try:
        entry = pwd.getpwnam(who.name)
    except KeyError:
        return set()
    return set(os.getgrouplist(who.name, entry.pw_gid))


def user_name(uid: int) -> str:
    """The user's name, or the number of a uid with none."""
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def _group_name(gid: int) -> str:
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)
