"""Arm.link_stats(): its shape, and its counters against the faults tavrin-sim injects."""

from __future__ import annotations

import ast
import math

import tavrin_usb
from conftest import wait_until
from simulator import REPO

STUB = REPO / "python" / "tavrin_usb.pyi"

FRAMES_PER_DROPPED_CHUNK = 4096 // 129 + 1  # ArmStatus frames one lost read chunk can hold
UNREAD_TAIL = 200  # ArmStatus frames the simulator may write after the host's last read: 0.2 s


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
    sim = simulator("--gripper-rate", "0", "--drop", "0.02", "--corrupt", "0.0005",
                    "--seed", "16")
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    arm = tavrin_usb.Arm(config)
    assert arm.connect()
    wait_until(lambda: arm.link_stats()["arm_status_received"] >= 2000, deadline=30.0)
    arm.disconnect()
    stats = arm.link_stats()
    code, sim_counters, _ = sim.stop()
    assert code == 0
    dropped = sim_counters["frames dropped out"]
    corrupted = sim_counters["bytes corrupted out"]
    unwritten = sim_counters["frames not written"]
    assert dropped > 10 and corrupted > 10, "too few faults to compare"

    # Each corrupted byte the host read makes one rejection of the frame that holds it, unless
    # it hit the start byte (the frame is then skipped unseen) or a byte of a frame already hit;
    # a rejected frame may hold start bytes that make further rejections. A few bytes corrupted
    # as the host left were never read.
    errors = stats["header_crc_errors"] + stats["frame_crc_errors"]
    assert 0.75 * corrupted - 3 <= errors <= 2 * corrupted + 5, (errors, corrupted)
    assert stats["bytes_skipped"] >= errors

    # Each dropped ArmStatus leaves a gap, except any among the last frames the host never read
    # (written while it disconnected); a corrupted byte loses at most the one frame holding it.
    gaps = stats["arm_status_gaps"]
    lost_host_side = FRAMES_PER_DROPPED_CHUNK * stats["chunks_dropped"]
    assert 0.8 * dropped - 3 <= gaps <= dropped + corrupted + unwritten + lost_host_side, (
        gaps, dropped, corrupted)

    # Every seq value the host took or counted missing was issued; the rest of those issued are
    # the unread tail, at most UNREAD_TAIL frames.
    issued = sim_counters["sent ArmStatus"] + dropped + unwritten
    accounted = stats["arm_status_received"] + gaps
    assert issued - UNREAD_TAIL <= accounted <= issued, (accounted, issued)
    assert stats["frames_received"] == stats["arm_status_received"]
