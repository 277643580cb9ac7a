"""Arm.link_stats(): its shape, and its counters against the faults tavrin-sim injects."""

from __future__ import annotations

import ast
import math

import tavrin_usb
from conftest import wait_until
from repo import REPO

STUB = REPO / "python" / "tavrin_usb.pyi"

FRAMES_PER_DROPPED_CHUNK = 4096 // 129 + 1  # ArmStatus frames one lost read chunk can hold


def stub_link_stats_keys() -> list[str]:
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    node = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "_LinkStats")
    return [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]


def test_a_fresh_arm_counts_nothing_and_has_seen_no_status():
    stats = tavrin_usb.Arm(tavrin_usb.Config()).link_stats()
    assert list(stats) == stub_link_stats_keys()
    assert math.isinf(stats.pop("last_arm_status_age_s"))
    assert stats == dict.fromkeys(stats, 0)


def test_counters_move_with_the_faults_the_simulator_injected(simulator):
    # Telemetry only (no gripper status, no requests), so that every frame the simulator drops
    # or corrupts on its way out is an ArmStatus.
    sim = simulator(gripper_rate=0, drop=0.02, corrupt=0.0005, seed=16)
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    wait_until(lambda: arm.link_stats()["arm_status_received"] >= 2000, deadline=30.0)
    arm.disconnect()
    stats = arm.link_stats()
    # stop() raises unless the simulator ended with exit code 0 and its counters.
    sim_counters = sim.stop()
    dropped = sim_counters["frames_dropped_out"]
    corrupted = sim_counters["bytes_corrupted_out"]
    unwritten = sim_counters["frames_not_written"]
    assert dropped > 10 and corrupted > 10, "too few faults to compare"

    # Every seq value the host took or counted missing was issued. The others, the tail, were
    # issued before its first or after its last ArmStatus: written as it disconnected and never
    # read, or lost. How long the tail is depends on how busy the machine is.
    gaps = stats["arm_status_gaps"]
    issued = sim_counters["sent_ArmStatus"] + dropped + unwritten
    tail = issued - (stats["arm_status_received"] + gaps)
    assert tail >= 0

    # Each dropped ArmStatus outside the tail is a gap; a corrupted byte loses at most the one
    # frame holding it, and a read chunk the host had no room for at most the frames it held.
    lost_host_side = FRAMES_PER_DROPPED_CHUNK * stats["chunks_dropped"]
    assert dropped - tail <= gaps <= dropped + corrupted + unwritten + lost_host_side, (
        stats, sim_counters)

    # A frame lost to corruption was rejected once (by its header or frame CRC), unless the
    # flipped bit hit its start byte, about 1 in 129 of its bytes. A rejected frame may hold
    # start bytes that make further rejections, but few: at most one more per corrupted byte
    # here, and corrupted bytes in the unread tail make none. A dropped read chunk may cut a
    # frame on either side of it.
    errors = stats["header_crc_errors"] + stats["frame_crc_errors"]
    lost_to_corruption = gaps - dropped - unwritten - lost_host_side
    cut_by_chunks = 2 * stats["chunks_dropped"]
    assert 0.9 * lost_to_corruption - 3 <= errors <= 2 * corrupted + cut_by_chunks + 5, (
        stats, sim_counters)
    assert stats["bytes_skipped"] >= errors
    assert stats["frames_received"] == stats["arm_status_received"]
