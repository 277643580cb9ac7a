"""list_ports: the USB serial devices, read here from a small fake device tree."""

from __future__ import annotations

import os
from pathlib import Path

import tavrin_usb
import tavrin_usb_seams


def make_tree(root: Path) -> None:
    """A CDC ACM controller with a by-id name, an adapter without one and a board's UART."""
    usb = root / "sys/devices/pci0000:00/usb1"
    for device, attributes in {
        "1-1": {"idVendor": "f00d", "idProduct": "0a01", "serial": "ARM-0042",
                "manufacturer": "Example Robotics", "product": "Six-joint arm controller"},
        "1-2": {"idVendor": "0bad", "idProduct": "c0de", "product": "Adapter"},
    }.items():
        (usb / device).mkdir(parents=True)
        for name, value in attributes.items():
            (usb / device / name).write_text(value + "\n")
    ttys = {
        "ttyACM0": (usb / "1-1/1-1:1.0/tty/ttyACM0", usb / "1-1/1-1:1.0"),
        "ttyUSB0": (usb / "1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0", usb / "1-2/1-2:1.0/ttyUSB0"),
        "ttyS0": (root / "sys/devices/platform/serial8250/tty/ttyS0",
                  root / "sys/devices/platform/serial8250"),
    }
    (root / "sys/class/tty").mkdir(parents=True)
    for name, (tty_dir, device) in ttys.items():
        tty_dir.mkdir(parents=True)
        (tty_dir / "device").symlink_to(os.path.relpath(device, tty_dir))
        (root / "sys/class/tty" / name).symlink_to(os.path.relpath(tty_dir, root / "sys/class/tty"))
    by_id = root / "dev/serial/by-id"
    by_id.mkdir(parents=True)
    (by_id / "usb-Example_Robotics_arm_ARM-0042-if00").symlink_to("../../ttyACM0")


def test_ports_of_a_fake_tree_as_dicts(tmp_path):
    make_tree(tmp_path)
    assert tavrin_usb_seams.ports_under(str(tmp_path)) == [
        {"device": "/dev/ttyACM0",
         "by_id": "/dev/serial/by-id/usb-Example_Robotics_arm_ARM-0042-if00",
         "vendor_id": 0xF00D, "product_id": 0x0A01, "serial_number": "ARM-0042",
         "manufacturer": "Example Robotics", "product": "Six-joint arm controller"},
        {"device": "/dev/ttyUSB0", "by_id": "", "vendor_id": 0x0BAD, "product_id": 0xC0DE,
         "serial_number": "", "manufacturer": "", "product": "Adapter"},
    ]


def test_list_ports_reads_the_running_system():
    # Whatever this machine has, the listing of "/" is the one list_ports gives.
    assert tavrin_usb.list_ports() == tavrin_usb_seams.ports_under("/")
    assert all(port["device"].startswith("/dev/tty") for port in tavrin_usb.list_ports())
