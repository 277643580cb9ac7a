"""Corvane Tavrin USB SDK — MIT direct control over USB CDC"""

import datetime
import os
import typing

import numpy
import numpy.typing

_Vector = typing.Annotated[numpy.typing.ArrayLike, numpy.float32]
_Float = typing.SupportsFloat | typing.SupportsIndex
_Int = typing.SupportsInt | typing.SupportsIndex

class _GripperStatus(typing.TypedDict):
    q: float
    dq: float
    tau: float
    temp_c: float
    enabled: bool

class _ArmStatus(typing.TypedDict):
    mode: int
    seq: int
    timestamp_us: int
    q: numpy.typing.NDArray[numpy.float32]
    dq: numpy.typing.NDArray[numpy.float32]
    tau: numpy.typing.NDArray[numpy.float32]
    gripper: _GripperStatus

class _MotorFeedback(typing.TypedDict):
    joint_id: int
    device_status: int
    enabled: bool
    position_rad: float
    speed_rad_s: float
    torque_nm: float
    temp_c: float

class _MotorFeedbackArray(typing.TypedDict):
    motors: list[_MotorFeedback]

class _PortInfo(typing.TypedDict):
    device: str
    by_id: str
    vendor_id: int
    product_id: int
    serial_number: str
    manufacturer: str
    product: str

class _LinkStats(typing.TypedDict):
    bytes_received: int
    frames_received: int
    header_crc_errors: int
    frame_crc_errors: int
    bytes_skipped: int
    chunks_dropped: int
    arm_status_received: int
    arm_status_gaps: int
    last_arm_status_age_s: float
    frames_written: int
    setpoints_superseded: int
    setpoints_stale: int
    frames_lost_to_write_errors: int
    emergency_stops_lost: int
    requests_sent: int
    resends: int
    acks_received: int
    responses_received: int
    requests_timed_out: int
    controller_requests_acked: int
    controller_request_duplicates: int
    connects: int

class _RecordingStats(typing.TypedDict):
    recording: bool
    black_box: bool
    records_written: int
    records_dropped: int
    bytes_written: int
    black_box_records: int
    error: str

class TavrinError(Exception):
    """A service request failed (with Config.raise_errors)"""
    status: int | None

class RequestTimeout(TavrinError):
    """No answer came within the request's time-out"""

class NotConnected(TavrinError):
    """The arm is not connected, or its device is gone"""

class RequestRefused(TavrinError):
    """The controller refused the request; .status holds its status byte"""

class EmergencyStopActive(RequestRefused):
    """Refused while the emergency stop is latched: clear the faults first"""

class NoSession(RequestRefused):
    """Refused because no session is open: start one first"""

_LoopEnd = typing.Literal["stopped", "disconnected", "device lost", "interrupted"]

class _LoopStats(typing.TypedDict):
    cycles: int
    overruns: int
    longest_overrun_s: float
    no_fresh_status: int
    ended: _LoopEnd | None
    device_losses: int
    lost_wait_s: float

class ControlLoop:
    def __iter__(self) -> ControlLoop: ...
    def __next__(self) -> _ArmStatus: ...
    def stats(self) -> _LoopStats:
        """Return the loop's counts as a dict: cycles, overruns, longest_overrun_s, no_fresh_status, ended (why iteration stopped: None while it runs, 'stopped', 'disconnected', 'device lost' or 'interrupted'), device_losses and lost_wait_s (the seconds spent waiting for a lost device to come back)"""
    def stop(self) -> None:
        """End the loop: iteration stops within about 50 ms"""
    def status_age(self) -> float:
        """Return the seconds since the status of the last cycle came off the wire (inf before the first status)"""

class Config:
    def __init__(self) -> None: ...
    @property
    def device(self) -> str:
        """Serial device path (default '/dev/ttyACM0')"""
    @device.setter
    def device(self, value: str | bytes | bytearray) -> None: ...
    @property
    def baud_rate(self) -> int:
        """Baud rate (default 115200)"""
    @baud_rate.setter
    def baud_rate(self, value: _Int) -> None: ...
    @property
    def session_timeout_ms(self) -> datetime.timedelta:
        """Per-request timeout in milliseconds (default 500)"""
    @session_timeout_ms.setter
    def session_timeout_ms(self, value: datetime.timedelta | float) -> None: ...
    @property
    def max_retries(self) -> int:
        """Max retries per request (default 3)"""
    @max_retries.setter
    def max_retries(self, value: _Int) -> None: ...
    @property
    def realtime_priority(self) -> int:
        """Real-time (SCHED_FIFO) priority of the I/O thread, the worker one below; 0 = off (default), 1..99 where the process may use it"""
    @realtime_priority.setter
    def realtime_priority(self, value: _Int) -> None: ...
    @property
    def auto_reconnect(self) -> bool:
        """Reopen the device every 200 ms after it goes away (default False)"""
    @auto_reconnect.setter
    def auto_reconnect(self, value: bool) -> None: ...
    @property
    def exclusive(self) -> bool:
        """connect() locks the device to this arm, and fails with 'Device or resource busy' naming the holder where another program has it; False opens it beside that program, for a reader that must share (default True)"""
    @exclusive.setter
    def exclusive(self, value: bool) -> None: ...
    @property
    def raise_errors(self) -> bool:
        """Service requests raise a TavrinError saying why they failed instead of returning False or zeros (default False)"""
    @raise_errors.setter
    def raise_errors(self, value: bool) -> None: ...

class Arm:
    @typing.overload
    def __init__(self) -> None:
        """Create an Arm client with default config"""
    @typing.overload
    def __init__(self, config: Config) -> None:
        """Create an Arm client. Config fields: device='/dev/ttyACM0', baud_rate=115200, session_timeout_ms=500, max_retries=3"""
    def connect(self) -> bool:
        """Open the serial port and start background communication"""
    def disconnect(self) -> None:
        """Close the serial port and stop the worker thread"""
    def is_connected(self) -> bool:
        """Return whether USB is connected and receiving data"""
    def realtime_active(self) -> bool:
        """Return whether both of the arm's threads run under the real-time scheduling Config.realtime_priority asked for"""
    @property
    def last_connect_error(self) -> str:
        """Why the last connect() failed: the device path and the system's message, with the process that holds the device when it is busy; '' when it succeeded or none was made"""
    def start_session(self, timeout: _Float = 0.5) -> bool:
        """Start a USB control session (sends UsbSessionStart). Returns True on success. timeout is in seconds."""
    def stop_session(self, timeout: _Float = 0.5) -> bool:
        """Stop the USB control session (sends UsbSessionStop). Returns True on success. timeout is in seconds."""
    def send_mit_command(
        self, q: _Vector, dq: _Vector, tau: _Vector, kp: _Vector, kd: _Vector, control_mode: _Int = 1
    ) -> None:
        """Send an MIT control command. Firmware provides built-in gravity compensation; `tau` is additional feed-forward torque on top of gravity.
        control_mode: bit[1:0]=type(0=hold,1=MIT,3=torque), bit[2]=gravity_enable.
          Examples: 0x01=MIT, 0x03=torque, 0x05=MIT+gravity, 0x07=torque+gravity.
        Each arg must be a numpy array (or list) of 6 floats.
        dt_us and seq are auto-computed from wall-clock time between calls."""
    def set_motor_control_mode(
        self, joint_id: _Int, mode: str | _Int, timeout: _Float = 0.5
    ) -> bool:
        """Switch one arm joint motor control mode. mode may be 'mit', 'posvel', 'vel', 'hybrid' or integer 1..4. Returns True on firmware ACK."""
    def send_posvel_command(self, q: _Vector, dq: _Vector, enabled_mask: _Int = 63) -> None:
        """Send a POSVEL command to joints selected by enabled_mask. Motors must already be switched to posvel mode."""
    def send_velocity_command(self, dq: _Vector, enabled_mask: _Int = 63) -> None:
        """Send a velocity command to joints selected by enabled_mask. Motors must already be switched to vel mode."""
    def send_hybrid_command(
        self, q: _Vector, dq_limit: _Vector, current_limit_norm: _Vector, enabled_mask: _Int = 63
    ) -> None:
        """Send a HYBRID force-position command to joints selected by enabled_mask. q is rad, dq_limit is rad/s, current_limit_norm is 0..1."""
    def send_gripper_command(
        self, q: _Float, dq: _Float, tau: _Float, kp: _Float, kd: _Float, control_mode: _Int = 1
    ) -> None:
        """Send a gripper command. No gravity compensation — pure MIT torque."""
    def emergency_stop(self) -> None:
        """Send an emergency stop (fire-and-forget)"""
    def get_arm_status(self) -> _ArmStatus:
        """Return latest cached ArmStatus as a dict with keys: mode, seq, timestamp_us, q, dq, tau"""
    def get_gripper_status(self) -> _GripperStatus:
        """Return latest cached GripperStatus as a dict with keys: q, dq, tau, temp_c, enabled"""
    def link_stats(self) -> _LinkStats:
        """Return the link's counters since this Arm was made as a dict (never reset by a reconnect); last_arm_status_age_s is inf before the first ArmStatus"""
    def get_motor_feedback(self, timeout: _Float = 0.5) -> _MotorFeedbackArray:
        """Request motor feedback from firmware (request-response, blocking). timeout in seconds."""
    def home_all(self, timeout: _Float = 0.5) -> bool:
        """Request home-all. Returns True on ack. timeout in seconds."""
    def clear_faults(self, timeout: _Float = 0.5) -> bool:
        """Clear all faults. Returns True on ack. timeout in seconds."""
    def set_zero(self, joint_id: _Int, timeout: _Float = 0.5) -> bool:
        """Set the current position of one joint (0..5) or gripper (6) as its zero point (DM 0xFE frame). Returns True on firmware ACK."""

    def control_loop(self, hz: _Float = 1000.0, sync: str = "clock") -> ControlLoop:
        """Return a ControlLoop that yields the freshest status (as get_arm_status()) once per cycle: every 1/hz seconds with sync='clock', or as each newer status arrives with sync='telemetry' (hz is then the telemetry's rate, for counting overruns); hz from 0.01 to 10000. A lost device ends the loop (NotConnected with raise_errors), or with auto_reconnect pauses it until the device is back and sends a status"""
    def wait_for_status(self, timeout: _Float = 1.0) -> _ArmStatus | None:
        """Wait for the next ArmStatus to arrive and return it (as get_arm_status()); None when none came within timeout seconds (inf: no limit), the arm is not connected or its device was lost (with auto_reconnect, waits until the timeout for it to come back and talk). Other threads run meanwhile; Ctrl-C ends the wait. ValueError for a NaN or negative timeout."""

    def start_recording(self, path: str | os.PathLike[str]) -> bool:
        """Record every status, streamed command, service request and link event to a file (created or truncated), from C++ with nothing per sample in Python; a recording already running is closed first. False when the file cannot be opened (recording_stats()['error'] says why)."""
    def stop_recording(self) -> None:
        """Write out what the recorder holds and close the recording file"""
    def start_black_box(self, seconds: _Float = 5.0) -> bool:
        """Keep the last `seconds` of records in memory, for dump_black_box; restarts a running black box"""
    def stop_black_box(self) -> None:
        """Stop keeping records in memory and free them"""
    def dump_black_box(self, path: str | os.PathLike[str]) -> bool:
        """Write the black box's records up to now to a file in the recording format. False when it is not on or the file cannot be written."""
    def recording_stats(self) -> _RecordingStats:
        """Return the recorder's state and counts as a dict: recording, black_box, records_written, records_dropped, bytes_written, black_box_records, error"""

def list_ports() -> list[_PortInfo]:
    """List the USB serial devices (CDC ACM ports and USB-serial adapters) as dicts with keys: device, by_id (the stable /dev/serial/by-id name, '' when none), vendor_id, product_id, serial_number, manufacturer, product. Empty on systems without such a listing."""

def load_recording(path: str | os.PathLike[str]) -> dict[str, numpy.typing.NDArray[numpy.void]]:
    """Load a recording file as a dict of NumPy structured arrays keyed by record kind (tavrin_recording.load_recording)"""
