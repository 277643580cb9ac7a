"""A plain pure-Python client for the arm, as a user would write it on pyserial.

The reference our module is measured against: a reader thread that parses frames and keeps
the latest status, struct packing, one Event per request with Ack handling and resends.
Set-points are written on the calling thread. It offers what the benchmark needs, with the
module's method names: connect, disconnect, send_mit_command, home_all, get_arm_status.
"""

from __future__ import annotations

import threading
import time

import serial

from messages import BY_ID
from wire_codec import (
    ACK, ACK_PAYLOAD, ARM_STATUS, GRIPPER_STATUS, HOME_ALL, MIT_COMMAND, REQUEST_ID, FrameReader,
    FrameSequence, SetpointStamps, build_frame, decode_arm_status, decode_gripper_status,
    mit_payload,
)


def _request_id_seed() -> int:
    """Starts request ids somewhere in 1..2^31-1 that differs from one connection to the next:
    FNV-1a of the thread id, mixed with the monotonic clock."""
    h = 0xCBF29CE484222325
    tid = threading.get_native_id() & 0xFFFFFFFF
    for shift in (0, 8, 16, 24):
        h = ((h ^ ((tid >> shift) & 0xFF)) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    seed = (h ^ time.monotonic_ns()) & 0x7FFFFFFF
    return seed or 1


class _Pending:
    """One outstanding request; the reader thread fills it and sets the event."""

    __slots__ = ("response_id", "event", "response", "deadline", "attempt_s")

    def __init__(self, response_id: int, attempt_s: float) -> None:
        self.response_id = response_id
        self.event = threading.Event()
        self.response: bytes | None = None
        self.attempt_s = attempt_s
        self.deadline = 0.0  # end of the current attempt; an Ack pushes it out


class PlainArm:
    def __init__(self, device: str, baud_rate: int = 115200, attempt_timeout: float = 0.5,
                 max_retries: int = 3) -> None:
        self.device = device
        self.baud_rate = baud_rate
        self.attempt_timeout = attempt_timeout
        self.max_retries = max_retries
        self._port: serial.Serial | None = None
        self._reader: threading.Thread | None = None
        self._running = False
        self._write_lock = threading.Lock()
        self._tx_seq = FrameSequence()  # guarded by _write_lock
        self._pending: dict[int, _Pending] = {}
        self._pending_lock = threading.Lock()
        self._next_id = 1
        self._id_lock = threading.Lock()
        self._recent_requests: list[int] = []  # reader thread
        # Replaced whole by the reader thread, never changed after: a reference read is safe.
        self._status: dict = decode_arm_status(bytes(120))
        self._gripper: dict = self._status["gripper"]
        self._status_time = 0.0
        self._stamps = SetpointStamps()

    def connect(self) -> bool:
        if self._running:
            return True
        try:
            self._port = serial.Serial(self.device, self.baud_rate, timeout=None)
        except (serial.SerialException, OSError):
            return False
        self._next_id = _request_id_seed()
        self._running = True
        self._reader = threading.Thread(target=self._read_loop, name="plain-reader", daemon=True)
        self._reader.start()
        return True

    def disconnect(self) -> None:
        if not self._running:
            return
        self._running = False
        assert self._port is not None and self._reader is not None
        self._port.cancel_read()
        self._reader.join()
        self._port.close()
        self._port = None

    def is_connected(self) -> bool:
        return self._running and time.monotonic() - self._status_time < 1.0

    def get_arm_status(self) -> dict:
        return self._status

    def get_gripper_status(self) -> dict:
        return self._gripper

    def send_mit_command(self, q, dq, tau, kp, kd, control_mode: int = 1) -> None:
        dt_us, seq = self._stamps.next()
        payload = mit_payload(q, dq, tau, kp, kd, dt_us, seq, control_mode)
        frame = build_frame(0, MIT_COMMAND, payload)
        with self._write_lock:
            self._port_write(frame)

    def home_all(self, timeout: float = 0.5) -> bool:
        return self._request(HOME_ALL, b"\x00", timeout) is not None

    def _port_write(self, frame: bytes) -> None:
        if self._port is not None:
            try:
                self._port.write(frame)
            except serial.SerialException:
                pass  # lost like any frame on a dying link; requests resend

    def _write_counted(self, command_id: int, payload: bytes) -> None:
        """Request and Ack frames carry the link's running sequence byte."""
        with self._write_lock:
            frame = build_frame(self._tx_seq.next(), command_id, payload)
            self._port_write(frame)

    def _request(self, command_id: int, args: bytes, timeout: float) -> bytes | None:
        with self._id_lock:
            request_id = self._next_id
            self._next_id = (request_id + 1) & 0xFFFFFFFF or 1
        pending = _Pending(BY_ID[command_id].response_id, self.attempt_timeout)
        with self._pending_lock:
            self._pending[request_id] = pending
        payload = REQUEST_ID.pack(request_id) + args
        give_up = time.monotonic() + timeout
        try:
            for _ in range(1 + self.max_retries):
                pending.deadline = time.monotonic() + pending.attempt_s
                self._write_counted(command_id, payload)
                while True:
                    now = time.monotonic()
                    if pending.event.wait(max(0.0, min(pending.deadline, give_up) - now)):
                        return pending.response
                    now = time.monotonic()
                    if now >= give_up:
                        return None
                    if now >= pending.deadline:
                        break  # attempt expired without an Ack pushing it out: resend
            return None
        finally:
            with self._pending_lock:
                self._pending.pop(request_id, None)

    def _read_loop(self) -> None:
        reader = FrameReader()
        port = self._port
        assert port is not None
        while self._running:
            try:
                data = port.read(port.in_waiting or 1)
            except (serial.SerialException, OSError):
                return
            if data:
                for command_id, payload in reader.feed(data):
                    self._route(command_id, payload)

    def _route(self, command_id: int, payload: bytes) -> None:
        if command_id == ARM_STATUS and len(payload) == 120:
            self._status = decode_arm_status(payload)
            self._gripper = self._status["gripper"]
            self._status_time = time.monotonic()
            return
        if command_id == GRIPPER_STATUS and len(payload) == 20:
            self._gripper = decode_gripper_status(payload)
            return
        message = BY_ID.get(command_id)
        if (message is None or not message.carries_request_id
                or len(payload) != message.payload_size):
            return
        (request_id,) = REQUEST_ID.unpack_from(payload)
        if request_id == 0:
            return
        if command_id == ACK:
            with self._pending_lock:
                pending = self._pending.get(request_id)
            if pending is not None:
                pending.deadline = time.monotonic() + pending.attempt_s
            return
        if message.kind.is_request:
            self._acknowledge(command_id, request_id)
            return
        with self._pending_lock:
            pending = self._pending.get(request_id)
        if pending is not None and pending.response_id == command_id and not pending.event.is_set():
            pending.response = payload
            pending.event.set()

    def _acknowledge(self, command_id: int, request_id: int) -> None:
        """A request from the controller: Ack every copy, act on the first one only."""
        self._write_counted(ACK, ACK_PAYLOAD.pack(request_id, command_id, 0))
        key = command_id << 32 | request_id
        if key in self._recent_requests:
            return
        self._recent_requests.append(key)
        del self._recent_requests[:-64]

