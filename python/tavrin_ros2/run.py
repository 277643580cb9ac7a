"""The node's life: parameters, connect, session, spin until Ctrl-C or SIGTERM, then stop
streaming, stop the session it opened, disconnect."""

from __future__ import annotations

import signal
from types import FrameType

import rclpy
from rclpy.executors import MultiThreadedExecutor
from rclpy.node import Node
from rclpy.signals import SignalHandlerOptions

import tavrin_usb
from tavrin_ros2.arm_driver import ArmDriver
from tavrin_ros2.arm_interface import ArmInterface
from tavrin_ros2.settings import Settings, SettingsError, declare_and_read
from tavrin_vocabulary.connecting import wait_for_telemetry

NODE_NAME = "tavrin_arm"
# Time for the controller's first status after the device opened.
FIRST_STATUS_TIMEOUT_S = 5.0
# Commands, requests, the emergency stop and diagnostics each get a thread.
EXECUTOR_THREADS = 4
# How soon the main thread notices Ctrl-C or SIGTERM while it spins.
SPIN_SLICE_S = 0.1


def arm_config(settings: Settings) -> tavrin_usb.Config:
    config = tavrin_usb.Config()
    config.device = settings.device
    config.auto_reconnect = settings.auto_reconnect
    config.realtime_priority = settings.realtime_priority
    return config


def _interrupt(signum: int, frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def run(argv: list[str]) -> int:
    # Ctrl-C and SIGTERM both end the main thread's current wait (the library's requests
    # included) with KeyboardInterrupt, so that the node ends in order; rclpy's own handlers
    # would shut its context down under the threads that still publish.
    rclpy.init(args=argv, signal_handler_options=SignalHandlerOptions.NO)
    signal.signal(signal.SIGINT, _interrupt)
    signal.signal(signal.SIGTERM, _interrupt)
    node = Node(NODE_NAME)
    logger = node.get_logger()
    arm: tavrin_usb.Arm | None = None
    driver: ArmDriver | None = None
    try:
        settings = declare_and_read(node)
        arm = tavrin_usb.Arm(arm_config(settings))
        if not arm.connect():
            logger.error(f"cannot open the arm: {arm.last_connect_error}")
            return 1
        if settings.realtime_priority and not arm.realtime_active():
            logger.warning(f"real-time priority {settings.realtime_priority} not granted; "
                           "the arm's threads run at normal priority")
        driver = ArmDriver(arm, settings)
        if settings.start_session:
            if not wait_for_telemetry(arm, FIRST_STATUS_TIMEOUT_S):
                logger.error(f"no status from the controller on {settings.device} within "
                             f"{FIRST_STATUS_TIMEOUT_S:g} s")
                return 1
            ok, message = driver.start_session()
            if ok:
                logger.info(message)
            else:
                # Running on lets the services mend it (clear_faults, then start_session).
                logger.error(f"start_session: {message}; running without a session")
        _spin(node, ArmInterface(node, arm, driver, settings), settings)
        return 0
    except SettingsError as error:
        logger.error(str(error))
        return 2
    except KeyboardInterrupt:
        return 0
    finally:
        if driver is not None:
            driver.stop()
        if arm is not None:
            arm.disconnect()
        node.destroy_node()
        rclpy.try_shutdown()


def _spin(node: Node, interface: ArmInterface, settings: Settings) -> None:
    executor = MultiThreadedExecutor(num_threads=EXECUTOR_THREADS)
    executor.add_node(node)
    node.get_logger().info(f"on {settings.device}, joint_states at {settings.publish_rate:g} Hz, "
                           f"{settings.command_mode} commands")
    try:
        interface.start()
        while rclpy.ok():
            executor.spin_once(timeout_sec=SPIN_SLICE_S)
    except KeyboardInterrupt:
        pass
    finally:
        interface.close()
        executor.shutdown()
