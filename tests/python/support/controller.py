"""Test-side handle of the controller stand-in (see controller_process.py)."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tty
from pathlib import Path

from wire import Frame

DEADLINE = 5.0


class ControllerStandIn:
    """Owns a raw pseudo-terminal pair; `device` is the path the Arm opens."""

    def __init__(self) -> None:
        controller_fd, device_fd = os.openpty()
        tty.setraw(controller_fd)
        tty.setraw(device_fd)
        self.device = os.ttyname(device_fd)
        # Kept open so that the controller end never sees a hang-up between connections.
        self._device_fd = device_fd
        self._process = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("controller_process.py")),
             str(controller_fd)],
            pass_fds=(controller_fd,),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        os.close(controller_fd)

    def _call(self, request: dict) -> dict:
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.write(json.dumps(request) + "\n")
        self._process.stdin.flush()
        line = self._process.stdout.readline()
        if not line:
            raise RuntimeError("controller stand-in exited")
        return json.loads(line)

    def answer(self, command_id: int, reply_id: int, tail: bytes = b"\x00",
               delay: float = 0.0) -> None:
        """Answers every later `command_id` frame with `reply_id`: its request id, then `tail`,
        `delay` seconds after the frame came."""
        self._call({"op": "answer", "command": command_id, "reply": reply_id, "tail": tail.hex(),
                    "delay": delay})

    def send(self, command_id: int, payload: bytes) -> None:
        self._call({"op": "send", "command": command_id, "payload": payload.hex()})

    def next_frame(self, timeout: float = DEADLINE) -> Frame | None:
        frame = self._call({"op": "next", "timeout": timeout})["frame"]
        if frame is None:
            return None
        return Frame(frame["seq"], frame["command"], bytes.fromhex(frame["payload"]),
                     bytes.fromhex(frame["raw"]))

    def expect_frame(self, timeout: float = DEADLINE) -> Frame:
        frame = self.next_frame(timeout)
        assert frame is not None, "the host wrote no frame in time"
        return frame

    def close(self) -> None:
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.close()
        try:
            self._process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        os.close(self._device_fd)
