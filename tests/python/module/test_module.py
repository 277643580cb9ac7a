"""Import, module contents and every docstring a user reads."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin_usb
from tavrin_usb import Arm

SEND_MIT_COMMAND_DOC = "\n".join([
    "Send an MIT control command. Firmware provides built-in gravity compensation; `tau` is "
    "additional feed-forward torque on top of gravity.",
    "control_mode: bit[1:0]=type(0=hold,1=MIT,3=torque), bit[2]=gravity_enable.",
    "  Examples: 0x01=MIT, 0x03=torque, 0x05=MIT+gravity, 0x07=torque+gravity.",
    "Each arg must be a numpy array (or list) of 6 floats.",
    "dt_us and seq are auto-computed from wall-clock time between calls.",
])

METHOD_DOCS = [
    ("connect", "Open the serial port and start background communication"),
    ("disconnect", "Close the serial port and stop the worker thread"),
    ("is_connected", "Return whether USB is connected and receiving data"),
    ("realtime_active", "Return whether both of the arm's threads run under the real-time "
     "scheduling Config.realtime_priority asked for"),
    ("start_session", "Start a USB control session (sends UsbSessionStart). Returns True on "
     "success. timeout is in seconds."),
    ("stop_session", "Stop the USB control session (sends UsbSessionStop). Returns True on "
     "success. timeout is in seconds."),
    ("send_mit_command", SEND_MIT_COMMAND_DOC),
    ("set_motor_control_mode", "Switch one arm joint motor control mode. mode may be 'mit', "
     "'posvel', 'vel', 'hybrid' or integer 1..4. Returns True on firmware ACK."),
    ("send_posvel_command", "Send a POSVEL command to joints selected by enabled_mask. Motors "
     "must already be switched to posvel mode."),
    ("send_velocity_command", "Send a velocity command to joints selected by enabled_mask. "
     "Motors must already be switched to vel mode."),
    ("send_hybrid_command", "Send a HYBRID force-position command to joints selected by "
     "enabled_mask. q is rad, dq_limit is rad/s, current_limit_norm is 0..1."),
    ("send_gripper_command",
     "Send a gripper command. No gravity compensation \u2014 pure MIT torque."),
    ("emergency_stop", "Send an emergency stop (fire-and-forget)"),
    ("get_arm_status", "Return latest cached ArmStatus as a dict with keys: mode, seq, "
     "timestamp_us, q, dq, tau"),
    ("get_gripper_status", "Return latest cached GripperStatus as a dict with keys: q, dq, tau, "
     "temp_c, enabled"),
    ("link_stats", "Return the link's counters since this Arm was made as a dict (never reset by "
     "a reconnect); last_arm_status_age_s is inf before the first ArmStatus"),
    ("get_motor_feedback", "Request motor feedback from firmware (request-response, blocking). "
     "timeout in seconds."),
    ("home_all", "Request home-all. Returns True on ack. timeout in seconds."),
    ("clear_faults", "Clear all faults. Returns True on ack. timeout in seconds."),
    ("set_zero", "Set the current position of one joint (0..5) or gripper (6) as its zero point "
     "(DM 0xFE frame). Returns True on firmware ACK."),
    ("control_loop", "Return a ControlLoop that yields the freshest status (as get_arm_status()) "
     "once per cycle: every 1/hz seconds with sync='clock', or as each newer status arrives with "
     "sync='telemetry' (hz is then the telemetry's rate, for counting overruns); hz from 0.01 to "
     "10000. A lost device ends the loop (NotConnected with raise_errors), or with auto_reconnect "
     "pauses it until the device is back and sends a status"),
    ("wait_for_status", "Wait for the next ArmStatus to arrive and return it (as "
     "get_arm_status()); None when none came within timeout seconds (inf: no limit), the arm is "
     "not connected or its device was lost (with auto_reconnect, waits until the timeout for it "
     "to come back and talk). Other threads run meanwhile; Ctrl-C ends the wait. ValueError for "
     "a NaN or negative timeout."),
    ("start_recording", "Record every status, streamed command, service request and link event "
     "to a file (created or truncated), from C++ with nothing per sample in Python; a recording "
     "already running is closed first. False when the file cannot be opened "
     "(recording_stats()['error'] says why)."),
    ("stop_recording", "Write out what the recorder holds and close the recording file"),
    ("start_black_box", "Keep the last `seconds` of records in memory, for dump_black_box; "
     "restarts a running black box"),
    ("stop_black_box", "Stop keeping records in memory and free them"),
    ("dump_black_box", "Write the black box's records up to now to a file in the recording "
     "format. False when it is not on or the file cannot be written."),
    ("recording_stats", "Return the recorder's state and counts as a dict: recording, black_box, "
     "records_written, records_dropped, bytes_written, black_box_records, error"),
]


def test_module_docstring():
    doc = "Corvane Tavrin USB SDK \u2014 MIT direct control over USB CDC"
    assert tavrin_usb.__doc__ == doc
    assert len(tavrin_usb.__doc__.encode()) == 58


def test_module_defines_config_arm_and_list_ports_and_nothing_else():
    names = [name for name in vars(tavrin_usb) if not name.startswith("__")]
    assert names == ["Config", "Arm", "list_ports", "TavrinError", "RequestTimeout",
                     "NotConnected", "RequestRefused", "EmergencyStopActive", "NoSession",
                     "ControlLoop", "load_recording"]
    assert tavrin_usb.Config.__doc__ is None
    assert tavrin_usb.Arm.__doc__ is None


def test_methods_are_defined_in_order():
    methods = [name for name, value in vars(Arm).items()
               if not name.startswith("_") and not isinstance(value, property)]
    assert methods == [name for name, _ in METHOD_DOCS]


def test_last_connect_error_is_a_read_only_property():
    assert [name for name, value in vars(Arm).items() if isinstance(value, property)] == [
        "last_connect_error"]
    assert Arm.last_connect_error.fset is None
    assert Arm.last_connect_error.__doc__ == (
        "Why the last connect() failed: the device path and the system's message, with the "
        "process that holds the device when it is busy; '' when it succeeded or none was made")


@pytest.mark.parametrize(("name", "doc"), METHOD_DOCS, ids=[name for name, _ in METHOD_DOCS])
def test_method_docstring(name, doc):
    signature, rest = getattr(Arm, name).__doc__.split("\n", 1)
    assert signature.startswith(f"{name}(self: tavrin_usb.Arm")
    assert rest == f"\n{doc}\n"


def test_constructor_docstrings():
    assert Arm.__init__.__doc__.split("\n")[1:] == [
        "Overloaded function.",
        "",
        "1. __init__(self: tavrin_usb.Arm) -> None",
        "",
        "Create an Arm client with default config",
        "",
        "2. __init__(self: tavrin_usb.Arm, config: tavrin_usb.Config) -> None",
        "",
        "Create an Arm client. Config fields: device='/dev/ttyACM0', baud_rate=115200, "
        "session_timeout_ms=500, max_retries=3",
        "",
    ]


def test_second_initialisation_returns_the_module_already_defined():
    spec = importlib.util.spec_from_file_location("tavrin_usb", tavrin_usb.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is tavrin_usb
    assert again.Arm is Arm


# Runs in a fresh interpreter in which NumPy cannot be imported at all.
WITHOUT_NUMPY = """
import sys
sys.modules["numpy"] = None
import tavrin_usb
arm = tavrin_usb.Arm()
arm.send_gripper_command(0.0, 0.0, 0.0, 0.0, 0.0)
arm.get_gripper_status()
arm.get_motor_feedback(0)
try:
    arm.send_velocity_command([0.0] * 6)
except ImportError:
    print("joint vectors need numpy")
"""


def test_numpy_is_needed_only_for_arrays():
    result = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY], capture_output=True,
                            text=True, timeout=60, check=True)
    assert result.stdout == "joint vectors need numpy\n"


VERSION_PROBE = """
import json, sys
try:
    import tavrin_usb
    error = None
except ImportError as exc:
    error = str(exc)
print(json.dumps([sys.version, error]))
"""


def other_interpreters():
    """Interpreters of another minor version found on PATH or under pyenv."""
    minor = sys.version_info.minor
    candidates = [shutil.which(f"python3.{m}") for m in range(8, 20) if m != minor]
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    candidates += sorted(str(p) for p in pyenv.glob("3.*/bin/python3")
                         if not p.parent.parent.name.startswith(f"3.{minor}."))
    return [c for c in candidates if c]


def test_interpreter_of_another_version_is_refused(tmp_path):
    # A plain .so suffix is importable by every CPython, so the module's own guard decides.
    shutil.copy(tavrin_usb.__file__, tmp_path / "tavrin_usb.so")
    compiled = f"{sys.version_info.major}.{sys.version_info.minor}"
    for python in other_interpreters():
        result = subprocess.run([python, "-c", VERSION_PROBE], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, PYTHONPATH=str(tmp_path)))
        if result.returncode != 0:
            continue
        version, error = json.loads(result.stdout)
        if error is not None and "undefined symbol" in error:
            continue  # the loader refused it before the guard could run
        assert error == ("Python version mismatch: module was compiled for Python "
                         f"{compiled}, but the interpreter version is incompatible: {version}.")
        return
    pytest.skip("no interpreter of another version can load the module here")
