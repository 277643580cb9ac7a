"""A first control program after `pip install tavrin-usb` from a binary wheel, against the
simulator the wheel installs: connect, open a session, home, stream set-points, read the
status, disconnect. scripts/test_wheels.sh runs it in a fresh virtualenv that has no compiler
within reach; it exits non-zero when a step fails."""

import sys
import time
from pathlib import Path

import numpy as np
import tavrin_sim
import tavrin_usb

ENABLED = 1
HOMING = 2
TARGET = np.array([0.2, -0.15, 0.1, 0.25, -0.2, 0.3], dtype=np.float32)
KP = np.array([60, 80, 60, 20, 15, 20], dtype=np.float32)
KD = np.array([3, 4, 3, 1, 0.8, 0.8], dtype=np.float32)
MIT_WITH_GRAVITY = 0x05


def wait_for(condition, what, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"first_program: {what} did not happen within {seconds:g} s")
        time.sleep(0.005)


def main() -> None:
    prefix = Path(sys.prefix)
    module = Path(tavrin_usb.__file__)
    assert module.is_relative_to(prefix), f"tavrin_usb came from {module}, not {prefix}"

    with tavrin_sim.Simulator() as sim:
        assert sim.executable.is_relative_to(prefix), f"tavrin-sim is {sim.executable}"
        config = tavrin_usb.Config()
        config.device = sim.device
        arm = tavrin_usb.Arm(config)
        assert arm.connect(), arm.last_connect_error
        wait_for(arm.is_connected, "the first status")
        assert arm.start_session(timeout=2.0)
        assert arm.home_all(timeout=2.0)
        wait_for(lambda: arm.get_arm_status()["mode"] == HOMING, "homing")
        wait_for(lambda: arm.get_arm_status()["mode"] == ENABLED, "the end of homing")
        for joint in range(6):
            assert arm.set_motor_control_mode(joint, "mit", timeout=2.0)

        zeros = np.zeros(6, dtype=np.float32)
        sent = 0
        start = time.monotonic()
        while (t := time.monotonic() - start) < 0.5:
            target = (TARGET * min(1.0, t / 0.3)).astype(np.float32)
            arm.send_mit_command(target, zeros, zeros, KP, KD, control_mode=MIT_WITH_GRAVITY)
            sent += 1
            time.sleep(0.002)
        wait_for(lambda: np.all(np.abs(arm.get_arm_status()["q"] - TARGET) < 0.05),
                 "the joints reaching the streamed target")
        status = arm.get_arm_status()
        assert status["mode"] == ENABLED and status["seq"] > 0, status

        assert arm.stop_session(timeout=2.0)
        arm.disconnect()
        assert not arm.is_connected()
        counters = sim.stop()
    assert counters["received_HomeAll"] == 1, counters
    assert counters["bad_frames"] == 0, counters

    def joints(q):
        return " ".join(f"{x:+.3f}" for x in q)

    print(f"first_program: Python {sys.version.split()[0]}, tavrin_usb from {module.parent}; "
          f"{sent} set-points streamed, joints at {joints(status['q'])} rad "
          f"(target {joints(TARGET)}), status seq {status['seq']}")


if __name__ == "__main__":
    main()
