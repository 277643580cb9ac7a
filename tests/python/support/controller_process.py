"""The controller's end of the pseudo-terminal, run as a process of its own.

A process of its own, so that the controller answers at its own pace whatever the test's
interpreter is doing. Commands arrive as JSON lines on stdin; each gets one JSON line on
stdout.

  {"op": "answer", "command": c, "reply": r, "tail": hex, "delay": seconds}
      from now on, answer every frame with command id c by a frame r whose payload is the
      request id of the frame followed by the bytes of tail, `delay` seconds after it came
  {"op": "send", "command": c, "payload": hex}       write one frame to the host
  {"op": "next", "timeout": seconds}                 the next frame the host wrote, or null
"""

from __future__ import annotations

import json
import os
import selectors
import sys
import time
from collections import deque

from wire import Frame, FrameReader, encode_frame


def frame_json(frame: Frame) -> dict:
    return {
        "seq": frame.seq,
        "command": frame.command_id,
        "payload": frame.payload.hex(),
        "raw": frame.raw.hex(),
    }


def main() -> None:
    fd = int(sys.argv[1])
    reader = FrameReader()
    received: deque[Frame] = deque()
    answers: dict[int, tuple[int, bytes, float]] = {}
    due: list[tuple[float, bytes]] = []  # replies not yet written, in the order they fall due
    waiting_until: float | None = None

    def reply(message: dict) -> None:
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    selector = selectors.DefaultSelector()
    selector.register(fd, selectors.EVENT_READ, "pty")
    selector.register(sys.stdin, selectors.EVENT_READ, "commands")
    while True:
        wake_at = [t for t in (waiting_until, due[0][0] if due else None) if t is not None]
        timeout = None if not wake_at else max(0.0, min(wake_at) - time.monotonic())
        for key, _ in selector.select(timeout):
            if key.data == "pty":
                for frame in reader.feed(os.read(fd, 4096)):
                    received.append(frame)
                    if frame.command_id in answers:
                        command, tail, delay = answers[frame.command_id]
                        due.append((time.monotonic() + delay,
                                    encode_frame(command, frame.payload[:4] + tail)))
                continue
            line = sys.stdin.readline()
            if not line:
                return
            request = json.loads(line)
            if request["op"] == "answer":
                answers[request["command"]] = (request["reply"], bytes.fromhex(request["tail"]),
                                               request.get("delay", 0.0))
                reply({"ok": True})
            elif request["op"] == "send":
                os.write(fd, encode_frame(request["command"], bytes.fromhex(request["payload"])))
                reply({"ok": True})
            elif request["op"] == "next":
                waiting_until = time.monotonic() + request["timeout"]
        while due and due[0][0] <= time.monotonic():
            os.write(fd, due.pop(0)[1])
        if waiting_until is not None and (received or time.monotonic() >= waiting_until):
            reply({"frame": frame_json(received.popleft()) if received else None})
            waiting_until = None


if __name__ == "__main__":
    main()
