"""The ROS 2 driver against a plain relay node, in one run (a benchmark: figures, no pass or
fail). For each node and rate it runs the node on a pseudo-terminal whose controller end
(ros2_controller.py) streams ArmStatus at 1 kHz, and measures in this process, a subscriber
of its own: the age of the status in each joint_states message (from when the controller
wrote it to when the message arrived here), the rate of messages with a status not seen
before, the node's CPU, and the time from a joint_commands message published here to its
MitCommand frame at the controller. The relay (ros2_relay.py) publishes the latest status on
every tick and sends every command on at once, with no checks: the floor.

    python bench/ros2/ros2_bench.py [--seconds 10] [--json]

Needs the ros2 extra and the tavrin_usb module (PYTHONPATH=build/python:python)."""

from __future__ import annotations

import argparse
import json
import os
import platform
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import rclpy
from rclpy.executors import SingleThreadedExecutor
from rclpy.qos import QoSProfile
from sensor_msgs.msg import JointState

HERE = Path(__file__).resolve().parent
# The controller's frame codec is the side-by-side clients' one.
CODEC_DIR = HERE.parent / "side_by_side"
COMMAND_RATE_HZ = 50
START_TIMEOUT_S = 20.0
NAMES = [f"joint_{i}" for i in range(1, 7)]


def percentile(samples: list[float], fraction: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def node_command(kind: str, device: str, rate: int) -> list[str]:
    if kind == "relay":
        return [sys.executable, str(HERE / "ros2_relay.py"), device, str(rate)]
    return [sys.executable, "-m", "tavrin_ros2", "--ros-args", "-r", "__node:=relay",
            "-p", f"device:={device}", "-p", f"publish_rate:={rate}",
            "-p", "start_session:=false", "-p", "command_timeout:=600.0"]


def measure(kind: str, rate: int, seconds: float, domain: int) -> dict:
    env = dict(os.environ, ROS_DOMAIN_ID=str(domain), ROS_AUTOMATIC_DISCOVERY_RANGE="LOCALHOST")
    # The controller's codec reads the message table the tests keep.
    codec_path = os.pathsep.join(filter(None, [str(CODEC_DIR),
                                               str(HERE.parents[1] / "tests" / "python" / "support"),
                                               env.get("PYTHONPATH")]))
    controller = subprocess.Popen([sys.executable, str(HERE / "ros2_controller.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=dict(env, PYTHONPATH=codec_path))
    assert controller.stdout is not None and controller.stdin is not None
    device = controller.stdout.readline().strip()
    node = subprocess.Popen(node_command(kind, device, rate), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = rclpy.Context()
    rclpy.init(context=context, domain_id=domain)
    probe = rclpy.create_node("bench", context=context)
    received: list[tuple[float, int]] = []
    probe.create_subscription(JointState, "joint_states", lambda m: received.append(
        (time.monotonic(), int(m.position[5]))), QoSProfile(depth=1000))
    commands = probe.create_publisher(JointState, "relay/joint_commands", 10)
    executor = SingleThreadedExecutor(context=context)
    executor.add_node(probe)
    spinner = threading.Thread(target=executor.spin, daemon=True)
    spinner.start()
    try:
        deadline = time.monotonic() + START_TIMEOUT_S
        while not received or commands.get_subscription_count() == 0:
            if time.monotonic() > deadline or node.poll() is not None:
                raise SystemExit(f"{kind} at {rate} Hz published nothing within "
                                 f"{START_TIMEOUT_S:g} s")
            time.sleep(0.05)
        time.sleep(1.0)  # past start-up
        first = len(received)
        cpu_before, start = cpu_seconds(node.pid), time.monotonic()
        published: dict[float, float] = {}
        k = 0
        while time.monotonic() - start < seconds:
            k += 1
            value = k * 1e-4  # exact enough in float32 to match at the controller
            published[round(value, 4)] = time.monotonic()
            commands.publish(JointState(name=NAMES, position=[value] + [0.0] * 5))
            time.sleep(1.0 / COMMAND_RATE_HZ)
        elapsed = time.monotonic() - start
        cpu = (cpu_seconds(node.pid) - cpu_before) / elapsed
        window = received[first:]
        time.sleep(0.5)  # for the last commands to reach the wire
    finally:
        node.send_signal(signal.SIGINT)
        try:
            node.wait(timeout=20)
        except subprocess.TimeoutExpired:
            node.kill()
        executor.shutdown()
        probe.destroy_node()
        context.try_shutdown()
    controller.stdin.close()
    wire = json.loads(controller.stdout.read().strip().splitlines()[-1])
    controller.wait()
    written = wire["written"]
    seen: set[int] = set()
    ages = []
    for at, seq in window:
        if seq not in seen and seq < len(written):
            seen.add(seq)
            ages.append(at - written[seq])
    to_wire = []
    for at, value in wire["arrived"]:
        sent = published.pop(round(value, 4), None)
        if sent is not None:
            to_wire.append(at - sent)
    return {
        "node": kind, "rate_hz": rate, "seconds": round(elapsed, 1),
        "messages_per_s": len(window) / elapsed,
        "fresh_statuses_per_s": len(seen) / elapsed,
        "status_age_median_us": percentile(ages, 0.5) * 1e6,
        "status_age_p99_us": percentile(ages, 0.99) * 1e6,
        "age_samples": len(ages),
        "cpu_percent_of_a_core": cpu * 100,
        "command_to_wire_median_us": percentile(to_wire, 0.5) * 1e6,
        "command_to_wire_p99_us": percentile(to_wire, 0.99) * 1e6,
        "commands_on_wire": f"{len(to_wire)}/{len(to_wire) + len(published)}",
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--json", action="store_true")
    options = parser.parse_args()
    results = []
    domain = 100 + os.getpid() % 100
    for rate in (500, 1000):
        for kind in ("tavrin-ros2", "relay"):
            results.append(measure(kind, rate, options.seconds, domain))
    load = os.getloadavg()
    machine = (f"{platform.node()}: {os.cpu_count()} cores, {platform.processor() or platform.machine()}, "
               f"Python {platform.python_version()}, load average {load[0]:.1f}")
    if options.json:
        print(json.dumps({"machine": machine, "results": results}, indent=1))
        return
    print(machine)
    keys = [k for k in results[0] if k not in ("node", "rate_hz")]
    for rate in (500, 1000):
        ours, relay = (r for r in results if r["rate_hz"] == rate)
        print(f"\n{rate} Hz: tavrin-ros2 / relay (ratio)")
        for key in keys:
            a, b = ours[key], relay[key]
            if isinstance(a, float):
                print(f"  {key:28} {a:10.1f} / {b:10.1f}  ({a / b:.2f})" if b else
                      f"  {key:28} {a:10.1f} / {b:10.1f}")
            else:
                print(f"  {key:28} {a} / {b}")


if __name__ == "__main__":
    main()
