"""The device the checks look at, and the words for it."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Mapping, Optional

# One entry of tavrin_usb.list_ports().
Port = Mapping[str, object]

# Linux's numbers for the device side of Unix 98 pseudo-terminals (/dev/pts/N).
_PTY_MAJORS = range(136, 144)


@dataclass(frozen=True)
class Target:
    """`named` as the user gave it, `path` with every symlink resolved, `rdev` its device
    number, and `port` its entry among the USB serial devices, None when it is not one."""
    named: str
    path: str
    rdev: int
    port: Optional[Port] = None

    @property
    def is_pseudo_terminal(self) -> bool:
        return os.major(self.rdev) in _PTY_MAJORS

    @property
    def shown(self) -> str:
        return self.named if self.named == self.path else f"{self.named} ({self.path})"


def port_ids(port: Optional[Port]) -> tuple[str, str]:
    """The vendor and product ids as a udev rule spells them, or placeholders to fill in."""
    if port is None:
        return "<vendor id>", "<product id>"
    return f"{port['vendor_id']:04x}", f"{port['product_id']:04x}"


def describe_port(port: Port) -> str:
    vendor, product = port_ids(port)
    words = " ".join(str(port[key]) for key in ("manufacturer", "product") if port[key])
    details = [f"{vendor}:{product}" + (f" {words}" if words else "")]
    if port["serial_number"]:
        details.append(f"serial {port['serial_number']}")
    if port["by_id"]:
        details.append(str(port["by_id"]))
    return f"{port['device']} ({', '.join(details)})"
