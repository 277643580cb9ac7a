"""Session calls and service requests: payloads on the wire, answers, time-outs, modes."""

import signal
import struct
import subprocess
import sys
import threading
import time
from datetime import timedelta

import pytest

import tavrin_usb
from wire import encode_frame

START, STOP = 0x620F, 0x6211
HOME_ALL, CLEAR_FAULTS = 0x6201, 0x6205
SET_ZERO, SET_MODE = 0x6107, 0x6215
GET_FEEDBACK = 0x6213
DEADLINE = 5.0


def request_frame(stand_in, command_id, argument_bytes):
    """The next frame must be the connection's first request: seq 0, the given arguments."""
    return check_first_request(stand_in.expect_frame(), command_id, argument_bytes)


def check_first_request(frame, command_id, argument_bytes):
    assert frame.command_id == command_id
    assert frame.payload[4:] == argument_bytes
    length = len(frame.payload)
    header = {5: "a5 05 00 00 f6", 6: "a5 06 00 00 12"}[length]
    assert frame.raw[:5] == bytes.fromhex(header)
    assert frame.raw == encode_frame(command_id, frame.payload, seq=0)
    return frame


BOOL_REQUESTS = [
    ("start_session", (), START, b"\x00"),
    ("stop_session", (), STOP, b"\x00"),
    ("home_all", (), HOME_ALL, b"\x00"),
    ("clear_faults", (), CLEAR_FAULTS, b"\x00"),
    ("set_zero", (6,), SET_ZERO, b"\x06"),
    ("set_motor_control_mode", (5, "hybrid"), SET_MODE, b"\x05\x04"),
]


@pytest.mark.parametrize(("method", "args", "command_id", "arguments"), BOOL_REQUESTS,
                         ids=[case[0] for case in BOOL_REQUESTS])
def test_answered_request_returns_true(arm, stand_in, method, args, command_id, arguments):
    stand_in.answer(command_id, command_id + 1, b"\x00")
    assert getattr(arm, method)(*args, timeout=DEADLINE) is True
    request_frame(stand_in, command_id, arguments)


@pytest.mark.parametrize(
    ("method", "args", "command_id", "status", "result"),
    [("start_session", (), START, 1, True), ("home_all", (), HOME_ALL, 7, True),
     ("set_zero", (0,), SET_ZERO, 1, False),
     ("set_motor_control_mode", (0, 1), SET_MODE, 1, False)],
    ids=["session_ignores_status", "home_all_ignores_status", "set_zero_failed",
         "set_mode_failed"],
)
def test_status_byte_of_the_answer(arm, stand_in, method, args, command_id, status, result):
    stand_in.answer(command_id, command_id + 1, bytes([status]))
    assert getattr(arm, method)(*args, DEADLINE) is result


def test_start_session_reports_on_standard_error(arm, stand_in, capfd):
    stand_in.answer(START, START + 1)
    assert arm.start_session(DEADLINE)
    assert capfd.readouterr().err == ("[Arm] startSession: sending UsbSessionStart...\n"
                                      "[Arm] startSession: response OK\n")


class Seconds:
    def __float__(self):
        return 0.25


# startSession prints the millisecond count it was given when nobody answers in time.
@pytest.mark.parametrize(
    ("args", "milliseconds"),
    [((0.0015,), 1), ((1.001,), 1000), ((-0.5,), -500), ((0,), 0), ((0.0,), 0), ((), 500),
     ((Seconds(),), 250), ((True,), 1000)],
    ids=["1.5ms_truncated", "1.001s_truncated", "negative", "int_zero", "float_zero",
         "default", "float_protocol", "bool"],
)
def test_timeout_seconds_to_milliseconds(arm, stand_in, capfd, args, milliseconds):
    assert arm.start_session(*args) is False
    assert capfd.readouterr().err == ("[Arm] startSession: sending UsbSessionStart...\n"
                                      f"[Arm] startSession: timeout after {milliseconds}ms\n")
    if milliseconds >= 250:
        request_frame(stand_in, START, b"\x00")
        return
    # A wait this short may end before the worker takes the request, which is then withdrawn
    # and never sent: the request goes out whole, or not at all.
    frame = stand_in.next_frame(timeout=0.5)
    if frame is not None:
        check_first_request(frame, START, b"\x00")


@pytest.mark.parametrize(
    ("method", "args"),
    [("stop_session", ()), ("home_all", ()), ("clear_faults", ()), ("set_zero", (1,)),
     ("set_motor_control_mode", (1, "mit")), ("get_motor_feedback", ())],
    ids=["stop_session", "home_all", "clear_faults", "set_zero", "set_motor_control_mode",
         "get_motor_feedback"],
)
def test_unanswered_request_waits_its_own_timeout(arm, method, args):
    # Longer than the 0.5 s default; a wait never ends early, whatever the load.
    start = time.monotonic()
    result = getattr(arm, method)(*args, timeout=0.8)
    assert time.monotonic() - start >= 0.8
    assert not (result if isinstance(result, bool) else any(
        any(motor.values()) for motor in result["motors"]))


@pytest.mark.parametrize(
    ("mode", "byte"),
    [("mit", 1), ("posvel", 2), ("vel", 3), ("velocity", 3), ("hybrid", 4), (1, 1), (4, 4),
     (True, 1)],
    ids=["mit", "posvel", "vel", "velocity", "hybrid", "int_1", "int_4", "true"],
)
def test_motor_control_mode_names_and_numbers(arm, stand_in, mode, byte):
    stand_in.answer(SET_MODE, SET_MODE + 1)
    assert arm.set_motor_control_mode(joint_id=2, mode=mode, timeout=DEADLINE)
    request_frame(stand_in, SET_MODE, bytes([2, byte]))


STRING_MODE_ERROR = "mode must be one of: mit, posvel, vel, hybrid"
INT_MODE_ERROR = "mode must be 1(MIT), 2(POSVEL), 3(VEL), or 4(HYBRID)"


def nothing_was_requested(arm, stand_in):
    """A refused call queues no request: the marker must be the first request on the wire."""
    stand_in.answer(HOME_ALL, HOME_ALL + 1)
    assert arm.home_all(DEADLINE)
    request_frame(stand_in, HOME_ALL, b"\x00")


@pytest.mark.parametrize(
    ("mode", "message"),
    [("MIT", STRING_MODE_ERROR), ("velocity ", STRING_MODE_ERROR), ("", STRING_MODE_ERROR),
     (5, INT_MODE_ERROR), (0, INT_MODE_ERROR), (-1, INT_MODE_ERROR), (False, INT_MODE_ERROR),
     (2.0, None), (None, None), (2**40, None)],
    ids=["capitals", "trailing_space", "empty", "int_5", "int_0", "int_-1", "false", "float",
         "none", "beyond_int32"],
)
def test_bad_mode_raises_runtime_error_and_sends_nothing(arm, stand_in, mode, message):
    with pytest.raises(RuntimeError) as error:
        arm.set_motor_control_mode(1, mode, DEADLINE)
    if message is not None:
        assert str(error.value) == message
    nothing_was_requested(arm, stand_in)


@pytest.mark.parametrize(
    ("method", "args"),
    [("set_zero", (256,)), ("set_zero", (-1,)), ("set_zero", (1.0,)),
     ("set_motor_control_mode", (256, 1)), ("set_motor_control_mode", (1.0, 1)),
     ("home_all", ("0.5",)), ("clear_faults", (None,)), ("set_zero", ())],
    ids=["joint_256", "joint_-1", "joint_float", "mode_joint_256", "mode_joint_float",
         "timeout_str", "timeout_none", "missing_joint"],
)
def test_unconvertible_argument_raises_type_error_and_sends_nothing(arm, stand_in, method, args):
    with pytest.raises(TypeError):
        getattr(arm, method)(*args)
    nothing_was_requested(arm, stand_in)


MOTOR_KEYS = ["joint_id", "device_status", "enabled", "position_rad", "speed_rad_s",
              "torque_nm", "temp_c"]


def motor_entry(packed, position, speed, torque, temp):
    return struct.pack("<B4f", packed, position, speed, torque, temp)


def test_motor_feedback_decodes_seven_entries_in_order(arm, stand_in):
    packed = [0x9A, 0x00, 0x87, 0x78, 0xFF, 0x05, 0x06]
    entries = b"".join(motor_entry(byte, 0.5 * i, -1.5 * i, 2.25 * i, 30.0 + i)
                       for i, byte in enumerate(packed))
    stand_in.answer(GET_FEEDBACK, GET_FEEDBACK + 1, entries)
    feedback = arm.get_motor_feedback(timeout=DEADLINE)
    request_frame(stand_in, GET_FEEDBACK, b"\x00")

    assert list(feedback) == ["motors"]
    motors = feedback["motors"]
    assert [list(motor) for motor in motors] == [MOTOR_KEYS] * 7
    assert [(m["joint_id"], m["device_status"], m["enabled"]) for m in motors] == [
        (2, 3, True), (0, 0, False), (7, 0, True), (0, 15, False), (7, 15, True), (5, 0, False),
        (6, 0, False)]
    for i, motor in enumerate(motors):
        assert (motor["position_rad"], motor["speed_rad_s"], motor["torque_nm"],
                motor["temp_c"]) == (0.5 * i, -1.5 * i, 2.25 * i, 30.0 + i)
        assert type(motor["enabled"]) is bool
        assert all(type(motor[key]) is float for key in MOTOR_KEYS[3:])


def test_motor_feedback_is_all_zero_on_timeout(arm, stand_in):
    # Long enough for the request to go out before the wait ends (a zero wait may withdraw it).
    feedback = arm.get_motor_feedback(0.2)
    assert feedback == {"motors": [dict.fromkeys(MOTOR_KEYS, 0) | {"enabled": False}] * 7}
    assert [list(motor) for motor in feedback["motors"]] == [MOTOR_KEYS] * 7
    request_frame(stand_in, GET_FEEDBACK, b"\x00")


# "Never time out", said three ways; each is beyond what the steady clock counts in nanoseconds.
HUGE_SESSION_TIMEOUTS = [timedelta.max, 1e10, float(2**62) / 1000.0]


@pytest.mark.parametrize("session_timeout", HUGE_SESSION_TIMEOUTS,
                         ids=["timedelta.max", "1e10 s", "2^62 ms"])
def test_huge_session_timeout_waits_for_a_late_answer(stand_in, session_timeout):
    config = tavrin_usb.Config()
    config.device = stand_in.device
    config.session_timeout_ms = session_timeout
    config.max_retries = 3
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    try:
        stand_in.answer(HOME_ALL, HOME_ALL + 1, delay=0.1)
        assert arm.home_all(timeout=DEADLINE)
        stand_in.expect_frame()
        assert stand_in.next_frame(timeout=0.3) is None, "the request was resent"
    finally:
        arm.disconnect()


def test_device_path_with_nul_opens_nothing(stand_in):
    config = tavrin_usb.Config()
    # The part before the NUL is a device that exists; opening it would open another device
    # than the one configured.
    config.device = stand_in.device.encode() + b"\x00/dev/ttyACM0"
    assert config.device == stand_in.device + "\x00/dev/ttyACM0"
    arm = tavrin_usb.Arm(config)
    assert not arm.connect()
    assert not arm.is_connected()


def test_other_threads_run_while_a_request_waits(arm):
    """A second arm's control loop, or a UI, goes on while a request waits for an answer."""
    ticks: list[float] = []
    stop = threading.Event()

    def loop() -> None:
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    other = threading.Thread(target=loop)
    other.start()
    try:
        start = time.monotonic()
        arm.get_motor_feedback(timeout=1.0)
        end = time.monotonic()
    finally:
        stop.set()
        other.join()
    during = [tick for tick in ticks if start < tick < end]
    # With the interpreter lock held for the wait the loop would not tick at all; about a
    # thousand ticks are due, and even a very busy machine leaves dozens.
    assert len(during) >= 20


INTERRUPTED_CHILD = """
import datetime, sys, time
import tavrin_usb
config = tavrin_usb.Config()
config.device = sys.argv[1]
config.session_timeout_ms = datetime.timedelta(seconds=10)
arm = tavrin_usb.Arm(config)
assert arm.connect()
try:
    arm.home_all(timeout=30)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_ctrl_c_ends_a_waiting_request(stand_in):
    """SIGINT raises KeyboardInterrupt within moments, not when the 30 s wait ends."""
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD, stand_in.device],
                             stdout=subprocess.PIPE, text=True)
    try:
        # The request on the wire shows that the child is inside home_all.
        assert stand_in.expect_frame().command_id == HOME_ALL
        interrupted_at = time.monotonic()
        child.send_signal(signal.SIGINT)
        output, _ = child.communicate(timeout=10)
        took = time.monotonic() - interrupted_at
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert output == "interrupted\n"
    assert child.returncode == 0
    assert took < 5.0
