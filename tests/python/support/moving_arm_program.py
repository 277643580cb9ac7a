"""A control program that records its arm while it swings every joint, until SIGTERM or
Ctrl-C: what tavrin-monitor --recording follows beside it.
Usage: moving_arm_program.py DEVICE RECORDING"""

import signal
import sys
import time

import numpy as np

import tavrin_usb

MIT_WITH_GRAVITY = 0x05
SPEEDS = np.array([1.0, 0.7, 0.5, 1.3, 0.9, 1.1])


def main(device: str, recording: str) -> int:
    config = tavrin_usb.Config()
    config.device = device
    config.auto_reconnect = True
    arm = tavrin_usb.Arm(config)
    if not arm.connect() or not arm.start_recording(recording):
        print(f"cannot start: {arm.last_connect_error} {arm.recording_stats()['error']}",
              file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        if not arm.start_session(timeout=2.0):
            return 1
        zeros = np.zeros(6, np.float32)
        kp, kd = np.full(6, 30, np.float32), np.full(6, 2, np.float32)
        start = time.monotonic()
        while True:
            swing = 0.5 * np.sin((time.monotonic() - start) * SPEEDS)
            arm.send_mit_command(swing.astype(np.float32), zeros, zeros, kp, kd,
                                 control_mode=MIT_WITH_GRAVITY)
            time.sleep(0.005)
    except KeyboardInterrupt:
        return 0
    finally:
        # Disconnecting first puts the disconnect itself in the recording.
        arm.disconnect()
        arm.stop_recording()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
