"""Frame codec of the controller's side, written from the wire format alone.

Bitwise checksums on purpose: the library uses tables, so the two cannot share a mistake.
"""

from __future__ import annotations

import struct
from typing import NamedTuple

SOF = 0xA5
HEADER_SIZE = 7
MAX_PAYLOAD = 127


def crc8(data: bytes, init: int = 0xFF) -> int:
    """CRC-8, polynomial 0x31 reflected (0x8C), no final XOR."""
    crc = init
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def crc16(data: bytes, init: int = 0xFFFF) -> int:
    """CRC-16/MCRF4XX: polynomial 0x1021 reflected (0x8408), no final XOR."""
    crc = init
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def encode_frame(command_id: int, payload: bytes, seq: int = 0) -> bytes:
    head = struct.pack("<BHB", SOF, len(payload), seq)
    body = head + bytes([crc8(head)]) + struct.pack("<H", command_id) + payload
    return body + struct.pack("<H", crc16(body))


class Frame(NamedTuple):
    seq: int
    command_id: int
    payload: bytes
    raw: bytes


class FrameReader:
    """Cuts a byte stream into frames whose two checksums hold; skips anything else."""

    def __init__(self) -> None:
        self._pending = bytearray()

    def feed(self, data: bytes) -> list[Frame]:
        self._pending += data
        frames = []
        while True:
            start = self._pending.find(SOF)
            if start < 0:
                self._pending.clear()
                return frames
            del self._pending[:start]
            if len(self._pending) < HEADER_SIZE:
                return frames
            length, seq = struct.unpack_from("<HB", self._pending, 1)
            if length > MAX_PAYLOAD or crc8(self._pending[:4]) != self._pending[4]:
                del self._pending[:1]
                continue
            end = HEADER_SIZE + length + 2
            if len(self._pending) < end:
                return frames
            raw = bytes(self._pending[:end])
            if crc16(raw[:-2]) != struct.unpack_from("<H", raw, end - 2)[0]:
                del self._pending[:1]
                continue
            (command_id,) = struct.unpack_from("<H", raw, 5)
            frames.append(Frame(seq, command_id, raw[HEADER_SIZE:-2], raw))
            del self._pending[:end]
