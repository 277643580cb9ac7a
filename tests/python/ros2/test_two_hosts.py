"""The arm reached from another host: two network namespaces joined by a veth pair stand in
for two machines on one network; the driver runs on one, a ROS program on the other."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from ros_probe import DEADLINE

# Addresses of the documentation range, on links that exist only inside this test.
ARM_HOST = "192.0.2.1"
OTHER_HOST = "192.0.2.2"
PEER = Path(__file__).with_name("remote_peer.py")

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or shutil.which("ip") is None,
                                reason="needs root and iproute2 to make network namespaces")


def ip(*arguments: str) -> str:
    return subprocess.run(["ip", *arguments], check=True, capture_output=True,
                          text=True).stdout


@pytest.fixture
def two_hosts():
    """Two namespaces, each with its loopback and one end of a veth pair, and a route for
    the multicast that DDS discovery uses."""
    hosts = (f"tavrin-arm-{os.getpid()}", f"tavrin-other-{os.getpid()}")
    for host in hosts:
        ip("netns", "add", host)
    try:
        ip("link", "add", "veth-arm", "netns", hosts[0], "type", "veth",
           "peer", "name", "veth-other", "netns", hosts[1])
        for host, link, address in ((hosts[0], "veth-arm", ARM_HOST),
                                    (hosts[1], "veth-other", OTHER_HOST)):
            ip("-n", host, "link", "set", "lo", "up")
            ip("-n", host, "addr", "add", f"{address}/24", "dev", link)
            ip("-n", host, "link", "set", link, "up")
            ip("-n", host, "route", "add", "224.0.0.0/4", "dev", link)
        yield hosts
    finally:
        for host in hosts:
            subprocess.run(["ip", "netns", "delete", host], capture_output=True)


def bytes_received(host: str, link: str) -> int:
    statistics = json.loads(ip("-n", host, "-j", "-s", "link", "show", link))
    return statistics[0]["stats64"]["rx"]["bytes"]


def test_a_program_on_another_host_reads_joint_states_and_homes_the_arm(
        two_hosts, start_driver, tavrin_sim, ros_env):
    arm_host, other_host = two_hosts
    # Discovery on the subnet, and UDP only: shared memory would carry the data past the
    # link between the hosts.
    env = dict(ros_env, ROS_AUTOMATIC_DISCOVERY_RANGE="SUBNET",
               FASTDDS_BUILTIN_TRANSPORTS="UDPv4")
    driver = start_driver(device=tavrin_sim.device, env=env,
                          launcher=("ip", "netns", "exec", arm_host))
    peer = subprocess.run(["ip", "netns", "exec", other_host, sys.executable, str(PEER),
                           env["ROS_DOMAIN_ID"]],
                          env=dict(env, PYTHONPATH=os.pathsep.join(sys.path)),
                          capture_output=True, text=True, timeout=3 * DEADLINE)
    assert peer.returncode == 0, f"{peer.stderr}\ntavrin-ros2's log:\n{driver.log()}"
    seen = json.loads(peer.stdout.splitlines()[-1])
    assert seen["received"] == 100
    assert seen["home"][0], seen["home"][1]
    # The other host's end of the link carried it: joint_states at 500 Hz for seconds.
    assert bytes_received(other_host, "veth-other") > 100_000
