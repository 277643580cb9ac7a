"""The controller end of bench/ros2/ros2_bench.py, in a process of its own: a pseudo-terminal whose
other end it prints, ArmStatus at 1 kHz whose sixth joint position carries the status's seq,
and the arrival time of every MitCommand with its first joint position. When stdin closes it
prints, as JSON, when each status was written and each command arrived (time.monotonic)."""

from __future__ import annotations

import json
import os
import selectors
import sys
import time
import tty

from wire_codec import ARM_STATUS, MIT_COMMAND, MIT_PAYLOAD, FrameReader, arm_status_payload, \
    build_frame

PERIOD_S = 0.001


def main() -> None:
    controller, device = os.openpty()
    tty.setraw(controller)
    tty.setraw(device)
    os.set_blocking(controller, False)
    print(os.ttyname(device), flush=True)
    written: list[float] = []  # index = seq
    arrived: list[tuple[float, float]] = []
    reader = FrameReader()
    zeros = (0.0,) * 6
    with selectors.DefaultSelector() as selector:
        selector.register(controller, selectors.EVENT_READ)
        selector.register(sys.stdin, selectors.EVENT_READ)
        due = time.monotonic()
        while True:
            now = time.monotonic()
            if now >= due:
                seq = len(written)
                q = (0.0, 0.0, 0.0, 0.0, 0.0, float(seq))
                frame = build_frame(seq & 0xFF, ARM_STATUS,
                                    arm_status_payload(1, seq, int(now * 1e6), q, zeros, zeros))
                try:
                    os.write(controller, frame)
                except BlockingIOError:
                    pass  # nobody reads the device yet
                written.append(time.monotonic())
                due += PERIOD_S
                if due < now:
                    due = now + PERIOD_S
            for key, _ in selector.select(max(0.0, due - time.monotonic())):
                if key.fileobj is sys.stdin:
                    if not sys.stdin.readline():
                        print(json.dumps({"written": written, "arrived": arrived}))
                        return
                    continue
                try:
                    data = os.read(controller, 65536)
                except (BlockingIOError, OSError):
                    continue
                at = time.monotonic()
                for command_id, payload in reader.feed(data):
                    if command_id == MIT_COMMAND:
                        arrived.append((at, MIT_PAYLOAD.unpack_from(payload)[0]))


if __name__ == "__main__":
    main()
