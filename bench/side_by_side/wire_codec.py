"""The frame format in pure Python, as a hand-written client would have it.

Table-driven checksums, struct layouts of the messages the benchmark clients send and read,
the time steps and sequence numbers they stamp, and an incremental reader that cuts a byte
stream into checked frames. Shared by the plain
client and the no-library floor so that both put the same bytes on the wire as the module.
What each message is comes from the message table the Python tests use (tests/python/support/
messages.py, on the clients' path by bench_processes.child_environment).
"""

from __future__ import annotations

import struct
import time
from typing import Iterator

from messages import ID

SOF = 0xA5
HEADER_SIZE = 7
FRAME_OVERHEAD = 9
MAX_PAYLOAD = 127

ARM_STATUS = ID["ArmStatus"]
GRIPPER_STATUS = ID["GripperStatus"]
HOME_ALL = ID["HomeAll"]
HOME_ALL_RESPONSE = ID["HomeAllResponse"]
MIT_COMMAND = ID["MitCommand"]
ACK = ID["Ack"]


def _byte_table(poly: int) -> list[int]:
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ poly if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC8 = _byte_table(0x8C)
_CRC16 = _byte_table(0x8408)


def crc8(data: bytes | bytearray | memoryview, crc: int = 0xFF) -> int:
    """Header check: CRC-8, reflected polynomial 0x8C, no final XOR."""
    table = _CRC8
    for byte in data:
        crc = table[crc ^ byte]
    return crc


def crc16(data: bytes | bytearray | memoryview, crc: int = 0xFFFF) -> int:
    """Frame check: CRC-16/MCRF4XX, reflected polynomial 0x8408, no final XOR."""
    table = _CRC16
    for byte in data:
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc


_HEAD = struct.Struct("<BHB")
_CRC16_FIELD = struct.Struct("<H")


def build_frame(seq: int, command_id: int, payload: bytes) -> bytes:
    head = _HEAD.pack(SOF, len(payload), seq)
    body = head + bytes((crc8(head),)) + _CRC16_FIELD.pack(command_id) + payload
    return body + _CRC16_FIELD.pack(crc16(body))


# q, dq, tau, kp, kd as six float32 each, then dt_us, seq, control_mode.
MIT_PAYLOAD = struct.Struct("<30fIHB")
REQUEST_ID = struct.Struct("<I")
ACK_PAYLOAD = struct.Struct("<IHB")
_ARM_STATUS = struct.Struct("<B3xIQ6f6f6f12x4fB3x")
_GRIPPER_STATUS = struct.Struct("<4fB3x")


def mit_payload(q, dq, tau, kp, kd, dt_us: int, seq: int, control_mode: int) -> bytes:
    """The first six values of each joint vector, as the module takes them."""
    return MIT_PAYLOAD.pack(*q[:6], *dq[:6], *tau[:6], *kp[:6], *kd[:6], dt_us, seq,
                            control_mode)


def arm_status_payload(mode: int, seq: int, timestamp_us: int, q, dq, tau) -> bytes:
    """An ArmStatus with the gripper at rest."""
    return _ARM_STATUS.pack(mode, seq, timestamp_us, *q[:6], *dq[:6], *tau[:6], 0.0, 0.0, 0.0,
                            25.0, 1)


def decode_arm_status(payload: bytes) -> dict:
    v = _ARM_STATUS.unpack_from(payload)
    return {
        "mode": v[0], "seq": v[1], "timestamp_us": v[2],
        "q": v[3:9], "dq": v[9:15], "tau": v[15:21],
        "gripper": {"q": v[21], "dq": v[22], "tau": v[23], "temp_c": v[24],
                    "enabled": v[25] != 0},
    }


def decode_gripper_status(payload: bytes) -> dict:
    q, dq, tau, temp_c, enabled = _GRIPPER_STATUS.unpack_from(payload)
    return {"q": q, "dq": dq, "tau": tau, "temp_c": temp_c, "enabled": enabled != 0}


class SetpointStamps:
    """The time step and sequence number of each MitCommand, as the module stamps them."""

    def __init__(self) -> None:
        self._seq = 0
        self._last_ns = 0

    def next(self) -> tuple[int, int]:
        """(dt_us, seq) of a set-point sent now. dt_us is the time since the previous one,
        clamped to 1000..50000; 1000 after a pause of more than 200 ms or on the first one."""
        now = time.monotonic_ns()
        last = self._last_ns
        self._last_ns = now
        if last == 0 or now - last > 200_000_000:
            dt_us = 1000
        else:
            dt_us = min(50_000, max(1000, (now - last) // 1000))
        seq = self._seq
        self._seq = (seq + 1) & 0xFFFF
        return dt_us, seq


class FrameSequence:
    """The running sequence byte that request and Ack frames carry."""

    def __init__(self) -> None:
        self._seq = 0

    def next(self) -> int:
        seq = self._seq
        self._seq = (seq + 1) & 0xFF
        return seq


class FrameReader:
    """Cuts a byte stream into frames whose checksums hold; skips anything else."""

    def __init__(self) -> None:
        self._pending = bytearray()

    def feed(self, data: bytes) -> Iterator[tuple[int, bytes]]:
        """Yields (command id, payload) of every complete frame now buffered."""
        pending = self._pending
        pending += data
        while True:
            start = pending.find(SOF)
            if start < 0:
                pending.clear()
                return
            if start:
                del pending[:start]
            if len(pending) < HEADER_SIZE:
                return
            length = pending[1] | pending[2] << 8
            if length > MAX_PAYLOAD or crc8(memoryview(pending)[:4]) != pending[4]:
                del pending[:1]
                continue
            end = HEADER_SIZE + length + 2
            if len(pending) < end:
                return
            if crc16(memoryview(pending)[:end - 2]) != pending[end - 2] | pending[end - 1] << 8:
                del pending[:1]
                continue
            command_id = pending[5] | pending[6] << 8
            payload = bytes(pending[HEADER_SIZE:end - 2])
            del pending[:end]
            yield command_id, payload
