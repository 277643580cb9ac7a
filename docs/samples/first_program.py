"""A first program: connect, open a session, hold the arm for a second with MIT set-points
streamed on the arm's telemetry, read the motors, and let go.

    python first_program.py /dev/ttyACM0     # a real arm
    python first_program.py /tmp/arm.tty     # tavrin-sim --link /tmp/arm.tty
"""

import sys

import numpy as np

import tavrin_usb

config = tavrin_usb.Config()
config.device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyACM0"
config.raise_errors = True  # a failed request raises, saying why, instead of returning False
arm = tavrin_usb.Arm(config)
if not arm.connect():
    sys.exit(f"cannot open the arm: {arm.last_connect_error}")

try:
    arm.start_session(timeout=1.0)
    for joint in range(6):
        arm.set_motor_control_mode(joint, "mit", timeout=1.0)

    # One cycle per new status (1 kHz): each set-point goes out as soon as it is computed.
    zeros = np.zeros(6, dtype=np.float32)
    kp = np.array([60, 80, 60, 20, 15, 20], dtype=np.float32)
    kd = np.array([3, 4, 3, 1, 0.8, 0.8], dtype=np.float32)
    hold = None
    loop = arm.control_loop(hz=1000, sync="telemetry")
    for status in loop:
        if hold is None:
            hold = status["q"].copy()  # stay where the arm is
        arm.send_mit_command(hold, zeros, zeros, kp, kd, control_mode=0x05)  # MIT + gravity
        if loop.stats()["cycles"] >= 1000:
            break

    status = arm.get_arm_status()
    print("mode", status["mode"], "q", np.round(status["q"], 3))
    for motor in arm.get_motor_feedback(timeout=1.0)["motors"]:
        print(f"joint {motor['joint_id']}: {motor['position_rad']:+.3f} rad, "
              f"{motor['temp_c']:.1f} °C, enabled {motor['enabled']}")
    print("set-points written:", arm.link_stats()["frames_written"])
    arm.stop_session(timeout=1.0)
finally:
    arm.disconnect()
