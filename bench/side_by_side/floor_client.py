"""The floor: no library and no threads, the least work that still speaks the protocol.

One os.write per set-point, a blocking write-then-read exchange per request, and a
non-blocking drain of whatever arrived per status read. Nothing runs between calls, so
nothing is read while the caller does something else. Same method names as the module.
"""

from __future__ import annotations

import os
import select
import time
import tty

from wire_codec import (
    ARM_STATUS, HOME_ALL, HOME_ALL_RESPONSE, MIT_COMMAND, REQUEST_ID, FrameReader, FrameSequence,
    SetpointStamps, build_frame, decode_arm_status, mit_payload,
)


class FloorArm:
    def __init__(self, device: str) -> None:
        self.device = device
        self._fd = -1
        self._reader = FrameReader()
        self._status = decode_arm_status(bytes(120))
        self._tx_seq = FrameSequence()
        self._next_id = 1
        self._stamps = SetpointStamps()
        self.last_write_ns = 0  # when the last frame was handed to os.write: the bare pty's start

    def connect(self) -> bool:
        try:
            self._fd = os.open(self.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return False
        tty.setraw(self._fd)
        self._poll = select.poll()
        self._poll.register(self._fd, select.POLLIN)
        return True

    def disconnect(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def send_mit_command(self, q, dq, tau, kp, kd, control_mode: int = 1) -> None:
        dt_us, seq = self._stamps.next()
        self._write(build_frame(0, MIT_COMMAND, mit_payload(q, dq, tau, kp, kd, dt_us, seq,
                                                           control_mode)))

    def get_arm_status(self) -> dict:
        latest = None
        while True:
            try:
                data = os.read(self._fd, 4096)
            except BlockingIOError:
                break
            for command_id, payload in self._reader.feed(data):
                if command_id == ARM_STATUS:
                    latest = payload
        if latest is not None:
            self._status = decode_arm_status(latest)
        return self._status

    def home_all(self, timeout: float = 0.5) -> bool:
        request_id = self._next_id
        self._next_id += 1
        self._write(build_frame(self._tx_seq.next(), HOME_ALL,
                                REQUEST_ID.pack(request_id) + b"\x00"))
        give_up = time.monotonic() + timeout
        while True:
            left_ms = (give_up - time.monotonic()) * 1000
            if left_ms <= 0 or not self._poll.poll(left_ms):
                return False
            for command_id, payload in self._reader.feed(os.read(self._fd, 4096)):
                if command_id == HOME_ALL_RESPONSE and REQUEST_ID.unpack_from(payload)[0] == request_id:
                    return True

    def _write(self, frame: bytes) -> None:
        """One os.write; only a full line makes it wait, so that no frame is dropped."""
        self.last_write_ns = time.monotonic_ns()
        while frame:
            try:
                frame = frame[os.write(self._fd, frame):]
            except BlockingIOError:
                select.select([], [self._fd], [])
