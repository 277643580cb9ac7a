"""The floor of bench/ros2/ros2_bench.py: a plain rclpy node that only relays, the latest status to
joint_states at a rate and each joint_commands message to send_mit_command, with no checks."""

from __future__ import annotations

import sys
import threading
import time

import numpy as np
import rclpy
from rclpy.executors import SingleThreadedExecutor
from rclpy.signals import SignalHandlerOptions
from sensor_msgs.msg import JointState

import tavrin_usb

KP = np.full(6, 20.0, dtype=np.float32)
KD = np.full(6, 1.0, dtype=np.float32)
ZEROS = np.zeros(6, dtype=np.float32)


def main() -> None:
    device, rate = sys.argv[1], float(sys.argv[2])
    config = tavrin_usb.Config()
    config.device = device
    arm = tavrin_usb.Arm(config)
    if not arm.connect():
        raise SystemExit(f"cannot open {device}")
    rclpy.init(signal_handler_options=SignalHandlerOptions.NO)
    node = rclpy.create_node("relay")
    publisher = node.create_publisher(JointState, "joint_states", 10)
    names = [f"joint_{i}" for i in range(1, 7)]

    def relay_command(message: JointState) -> None:
        arm.send_mit_command(np.asarray(message.position[:6], dtype=np.float32), ZEROS, ZEROS,
                             KP, KD)

    node.create_subscription(JointState, "~/joint_commands", relay_command, 10)
    stop = threading.Event()

    def publish() -> None:
        deadline = time.monotonic()
        while not stop.is_set():
            status = arm.get_arm_status()
            publisher.publish(JointState(name=names, position=status["q"].tolist(),
                                         velocity=status["dq"].tolist(),
                                         effort=status["tau"].tolist()))
            deadline += 1.0 / rate
            stop.wait(max(0.0, deadline - time.monotonic()))

    thread = threading.Thread(target=publish)
    thread.start()
    executor = SingleThreadedExecutor()
    executor.add_node(node)
    try:
        while True:
            executor.spin_once(timeout_sec=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        thread.join()
        arm.disconnect()
        rclpy.try_shutdown()


if __name__ == "__main__":
    main()
