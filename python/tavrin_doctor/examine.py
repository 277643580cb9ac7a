"""The checks in their order, each one's result as soon as it is known."""

from __future__ import annotations

from typing import Iterator, Optional, Sequence

from tavrin_doctor import holders, link, permission
from tavrin_doctor.autogroup import check_autogroup
from tavrin_doctor.holders import check_holders
from tavrin_doctor.link import check_link
from tavrin_doctor.modem_manager import check_modem_manager
from tavrin_doctor.permission import check_permission
from tavrin_doctor.ports import check_ports
from tavrin_doctor.realtime import check_realtime
from tavrin_doctor.result import CheckResult
from tavrin_doctor.target import Port

# What cannot be checked without a device to look at.
NEED_A_DEVICE = (permission.NAME, holders.NAME, link.NAME)


def examine(device: Optional[str], ports: Sequence[Port],
            seconds: float = link.SECONDS) -> Iterator[CheckResult]:
    found, target = check_ports(device, ports)
    yield found
    held_by: list[int] = []
    if target is not None:
        yield check_permission(target)
        others = check_holders(target)
        held_by = others.details["pids"]
        yield others
    yield check_modem_manager(target)
    yield check_autogroup()
    yield check_realtime()
    if target is not None:
        # Beside a program that has the device, the test would take a share of its telemetry
        # and answers, and blame the link for what it took.
        yield link.not_tested_beside(target, held_by) if held_by else check_link(target, seconds)
