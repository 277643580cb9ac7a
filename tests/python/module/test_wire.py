"""The test's own codec against the worked examples of the wire format."""

import pytest

from wire import FrameReader, crc8, crc16, encode_frame

DIGITS = b"123456789"


def test_check_values():
    assert crc8(DIGITS) == 0x0B
    assert crc16(DIGITS) == 0x6F91


@pytest.mark.parametrize(
    ("command_id", "payload", "frame"),
    [
        (0x6303, bytes.fromhex("00"), "a5 01 00 00 68 03 63 00 4f d5"),
        (0x6201, bytes.fromhex("01 00 00 00 00"), "a5 05 00 00 f6 01 62 01 00 00 00 00 ea d4"),
        (0x6FF0, bytes.fromhex("01 00 00 00 0d 62 00"),
         "a5 07 00 00 b9 f0 6f 01 00 00 00 0d 62 00 1e 07"),
    ],
    ids=["emergency_stop", "home_all", "ack"],
)
def test_worked_examples(command_id, payload, frame):
    raw = bytes.fromhex(frame)
    assert encode_frame(command_id, payload) == raw
    (decoded,) = FrameReader().feed(raw)
    assert (decoded.command_id, decoded.payload, decoded.raw) == (command_id, payload, raw)


def test_reader_skips_noise_and_corrupt_frames_and_joins_split_ones():
    good = bytes.fromhex("a5 01 00 00 68 03 63 00 4f d5")
    corrupt = good[:-1] + b"\x00"
    reader = FrameReader()
    assert reader.feed(b"\x00\xa5" + corrupt + good[:4]) == []
    (frame,) = reader.feed(good[4:])
    assert frame.raw == good
