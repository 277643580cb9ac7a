"""Arm construction, connect, disconnect and is_connected against the stand-in."""

import errno
import os
import struct

import pytest

from conftest import make_config, wait_until
from holder_process import HolderProcess
from tavrin_usb import Arm, Config

EMERGENCY_STOP = bytes.fromhex("a5 01 00 00 68 03 63 00 4f d5")
ARM_STATUS = 0x6001


def arm_status_payload(seq: int) -> bytes:
    return struct.pack("<B3xIQ18f12x4fB3x", 1, seq, 0, *([0.0] * 18), 0.0, 0.0, 0.0, 0.0, 0)


def test_arm_refuses_none_listing_both_constructors():
    with pytest.raises(TypeError) as error:
        Arm(None)
    assert "1. tavrin_usb.Arm()" in str(error.value)
    assert "2. tavrin_usb.Arm(config: tavrin_usb.Config)" in str(error.value)


def test_arm_does_not_open_the_device_until_connect(stand_in):
    arm = Arm(make_config(stand_in.device))
    arm.emergency_stop()
    assert arm.connect()
    assert stand_in.expect_frame().raw == EMERGENCY_STOP


@pytest.mark.skipif(os.path.exists("/dev/ttyACM0"), reason="the default device exists here")
@pytest.mark.parametrize("make_arm", [lambda: Arm(), lambda: Arm(Config())],
                         ids=["no_argument", "default_config"])
def test_default_arm_opens_the_default_device(make_arm):
    arm = make_arm()
    assert not arm.connect()
    assert not arm.is_connected()


def test_arm_keeps_the_config_it_was_built_from(stand_in):
    config = make_config(stand_in.device)
    arm = Arm(config)
    config.device = "/nonexistent/tty"
    assert arm.connect()
    arm.emergency_stop()
    assert stand_in.expect_frame().raw == EMERGENCY_STOP
    arm.disconnect()


def test_arm_ignores_a_later_fix_of_its_config(stand_in):
    config = make_config("/nonexistent/tty")
    arm = Arm(config)
    config.device = stand_in.device
    assert not arm.connect()


def test_connect_on_a_missing_device_fails_and_can_be_retried():
    arm = Arm(make_config("/nonexistent/tty"))
    assert not arm.connect()
    assert not arm.connect()
    assert not arm.is_connected()


def test_connect_twice_keeps_the_connection(arm, stand_in):
    assert arm.connect()
    arm.emergency_stop()
    assert stand_in.expect_frame().raw == EMERGENCY_STOP


def test_is_connected_follows_arm_status_and_the_port(arm, stand_in):
    assert arm.is_connected() is False
    stand_in.send(ARM_STATUS, arm_status_payload(seq=1))
    assert wait_until(arm.is_connected) is True
    arm.disconnect()
    assert arm.is_connected() is False


def test_disconnect_keeps_queued_work_for_the_next_connect(arm, stand_in):
    assert arm.disconnect() is None
    arm.disconnect()
    arm.emergency_stop()
    assert arm.connect()
    assert stand_in.expect_frame().raw == EMERGENCY_STOP


@pytest.mark.parametrize("kind, error", [
    ("missing", errno.ENOENT),
    ("directory", errno.EISDIR),
    ("regular_file", errno.ENOTTY),
    ("empty_name", errno.ENOENT),
], ids=["missing", "directory", "regular_file", "empty_name"])
def test_last_connect_error_names_the_system_error_and_the_path(tmp_path, kind, error):
    paths = {"missing": tmp_path / "ttyMISSING", "directory": tmp_path,
             "regular_file": tmp_path / "plain", "empty_name": ""}
    (tmp_path / "plain").write_text("not a terminal")
    device = str(paths[kind])
    arm = Arm(make_config(device))
    assert arm.last_connect_error == ""
    assert not arm.connect()
    assert arm.last_connect_error == f"{device}: {os.strerror(error)}"


def test_last_connect_error_is_cleared_by_a_connect_that_succeeds(stand_in, tmp_path):
    link = tmp_path / "arm.tty"
    arm = Arm(make_config(str(link)))
    assert not arm.connect()
    assert arm.last_connect_error.startswith(str(link))
    link.symlink_to(stand_in.device)
    assert arm.connect()
    assert arm.last_connect_error == ""
    arm.disconnect()


@pytest.fixture
def lock_holder(stand_in):
    holder = HolderProcess(stand_in.device)
    yield holder
    holder.release()


BUSY = os.strerror(errno.EBUSY)


def test_a_device_another_process_holds_is_refused_naming_it(stand_in, lock_holder):
    arm = Arm(make_config(stand_in.device))
    assert not arm.connect()
    assert arm.last_connect_error == (
        f"{stand_in.device}: {BUSY} (held by {lock_holder.shown()})")
    assert not arm.is_connected()
    lock_holder.release()
    assert arm.connect(), arm.last_connect_error
    arm.disconnect()


def test_an_arm_that_shares_opens_beside_the_holder_and_leaves_it_the_lock(stand_in,
                                                                            lock_holder):
    config = make_config(stand_in.device)
    config.exclusive = False
    sharing = Arm(config)
    assert sharing.connect(), sharing.last_connect_error
    arm = Arm(make_config(stand_in.device))
    assert not arm.connect()
    assert f"(held by pid {lock_holder.pid} " in arm.last_connect_error
    sharing.disconnect()


def test_a_second_arm_of_this_process_is_refused_until_the_first_disconnects(stand_in):
    first, second = Arm(make_config(stand_in.device)), Arm(make_config(stand_in.device))
    assert first.connect()
    assert not second.connect()
    assert second.last_connect_error == (
        f"{stand_in.device}: {BUSY} (held by pid {os.getpid()} (this process))")
    first.disconnect()
    assert second.connect(), second.last_connect_error
    second.disconnect()
