"""get_arm_status and get_gripper_status: values from telemetry frames, shapes and types."""

import ast
import struct
import subprocess
import sys

import numpy as np
import pytest

from conftest import wait_until
from tavrin_usb import Arm

ARM_STATUS = 0x6001
GRIPPER_STATUS = 0x6003

Q = [0.5, -1.25, 2.0, -3.5, 4.75, 100.0]
DQ = [-0.125, 0.25, -0.5, 1.0, -2.0, 4.0]
TAU = [8.0, -16.0, 32.5, -64.25, 0.0, 1.5]
GRIPPER = {"q": 0.75, "dq": -1.5, "tau": 2.25, "temp_c": 41.5, "enabled": True}


def gripper_payload(q, dq, tau, temp_c, enabled_byte):
    return struct.pack("<4fB3x", q, dq, tau, temp_c, enabled_byte)


def arm_status_payload(mode, seq, timestamp_us, gripper):
    return (struct.pack("<B3xIQ", mode, seq, timestamp_us)
            + struct.pack("<18f", *Q, *DQ, *TAU) + bytes(12) + gripper)


def test_arm_status_is_zero_before_any_telemetry():
    status = Arm().get_arm_status()
    assert (status["mode"], status["seq"], status["timestamp_us"]) == (0, 0, 0)
    for key in ("q", "dq", "tau"):
        assert status[key].tolist() == [0.0] * 6
    assert status["gripper"] == {"q": 0.0, "dq": 0.0, "tau": 0.0, "temp_c": 0.0,
                                 "enabled": False}
    assert Arm().get_gripper_status() == status["gripper"]


def test_arm_status_carries_the_last_arm_status_frame(arm, stand_in):
    # Every field at a value of its own; seq and timestamp use their high bits.
    stand_in.send(ARM_STATUS, arm_status_payload(
        mode=0xC3, seq=0xFEDCBA98, timestamp_us=0x8123456789ABCDEF,
        gripper=gripper_payload(0.75, -1.5, 2.25, 41.5, 0x80)))
    status = wait_until(lambda: (s := arm.get_arm_status())["seq"] and s)

    assert list(status) == ["mode", "seq", "timestamp_us", "q", "dq", "tau", "gripper"]
    assert (status["mode"], status["seq"], status["timestamp_us"]) == (
        0xC3, 0xFEDCBA98, 0x8123456789ABCDEF)
    for key, values in (("q", Q), ("dq", DQ), ("tau", TAU)):
        array = status[key]
        assert isinstance(array, np.ndarray)
        assert (array.dtype, array.shape) == (np.float32, (6,))
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata
        assert array.tolist() == values
    assert list(status["gripper"]) == ["q", "dq", "tau", "temp_c", "enabled"]
    assert status["gripper"] == GRIPPER
    assert all(type(status["gripper"][key]) is float for key in ("q", "dq", "tau", "temp_c"))
    assert type(status["gripper"]["enabled"]) is bool


def test_arm_status_arrays_are_fresh_per_call(arm, stand_in):
    stand_in.send(ARM_STATUS, arm_status_payload(1, 7, 0, bytes(20)))
    first = wait_until(lambda: (s := arm.get_arm_status())["seq"] and s)
    first["q"][:] = -9.0
    first["gripper"]["q"] = -9.0
    second = arm.get_arm_status()
    for key in ("q", "dq", "tau"):
        assert second[key] is not first[key]
        assert not np.shares_memory(second[key], first[key])
    assert second["q"].tolist() == Q
    assert second["gripper"]["q"] == 0.0


@pytest.mark.parametrize(
    ("enabled_byte", "enabled"), [(0, False), (1, True), (0xFF, True)],
    ids=["zero", "one", "any_non_zero"])
def test_gripper_status_carries_the_last_gripper_frame(arm, stand_in, enabled_byte, enabled):
    stand_in.send(GRIPPER_STATUS, gripper_payload(0.25, -0.5, 1.75, 30.5, enabled_byte))
    status = wait_until(lambda: (s := arm.get_gripper_status())["q"] and s)
    assert list(status) == ["q", "dq", "tau", "temp_c", "enabled"]
    assert status == {"q": 0.25, "dq": -0.5, "tau": 1.75, "temp_c": 30.5, "enabled": enabled}
    assert type(status["enabled"]) is bool


def test_gripper_status_widens_float32(arm, stand_in):
    stand_in.send(GRIPPER_STATUS, gripper_payload(0.1, 0.0, 0.0, 0.0, 0))
    status = wait_until(lambda: (s := arm.get_gripper_status())["q"] and s)
    assert status["q"] == float(np.float32(0.1))


# A program's first reads in an interpreter of their own: whatever they need came with the
# import or the connect, so that the first period of a control loop is not spent importing.
FIRST_READS = """
import sys, time
import tavrin_usb
from tavrin_vocabulary.connecting import wait_for_telemetry
config = tavrin_usb.Config()
config.device = sys.argv[1]
arm = tavrin_usb.Arm(config)
assert arm.connect()
assert wait_for_telemetry(arm, 10), "no telemetry"
before = set(sys.modules)
status = arm.get_arm_status()
arm.get_gripper_status()
arm.link_stats()
print(repr((status["seq"], status["q"].shape, sorted(set(sys.modules) - before))))
arm.disconnect()
"""


def test_the_first_status_of_a_program_imports_nothing(tavrin_sim):
    result = subprocess.run([sys.executable, "-c", FIRST_READS, tavrin_sim.device],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    # is_connected() held, so a status came; the simulator numbers its first one 0.
    _, shape, imported = ast.literal_eval(result.stdout)
    assert shape == (6,)
    assert imported == []
