"""The words the tools share: modes, losses, liveness, the axes of a status; and that each
tool takes them from there rather than saying them again."""

from __future__ import annotations

import math
import os
import re
import subprocess

import numpy as np
import pytest

from repo import REPO
from tavrin_vocabulary.joints import AXES, GRIPPER, JOINTS, efforts, positions, velocities
from tavrin_vocabulary.liveness import LIVENESS_WINDOW_NS, LIVENESS_WINDOW_S, is_fresh
from tavrin_vocabulary.losses import LOSS_COUNTERS, LossWatch, describe_losses, grown_losses
from tavrin_vocabulary.modes import ArmMode, mode_name


@pytest.mark.parametrize("mode, name", [(0, "idle"), (1, "enabled"), (2, "homing"),
                                        (3, "emergency stop"), (7, "unknown (7)"),
                                        (-1, "unknown (-1)")],
                         ids=["idle", "enabled", "homing", "emergency stop", "unknown",
                              "negative"])
def test_a_mode_reads_as_words_and_compares_as_the_status_gives_it(mode, name):
    assert mode_name(mode) == name
    if mode in range(4):
        assert ArmMode(mode) == mode and mode_name(ArmMode(mode)) == name


def test_the_loss_counters_are_counters_of_link_stats_and_include_every_loss():
    import tavrin_usb

    stats = tavrin_usb.Arm().link_stats()
    assert set(LOSS_COUNTERS) <= set(stats)
    assert {"emergency_stops_lost", "chunks_dropped", "frames_lost_to_write_errors",
            "arm_status_gaps", "header_crc_errors", "frame_crc_errors"} <= set(LOSS_COUNTERS)
    # What only says the link works is no loss.
    assert not {"frames_received", "arm_status_received", "connects",
                "last_arm_status_age_s"} & set(LOSS_COUNTERS)


QUIET = {name: 3 for name in LOSS_COUNTERS} | {"frames_received": 10}


@pytest.mark.parametrize("changes, grown", [
    ({}, {}),
    ({"frames_received": 99}, {}),
    ({"emergency_stops_lost": 4}, {"emergency_stops_lost": 1}),
    ({"resends": 5, "chunks_dropped": 4}, {"chunks_dropped": 1, "resends": 2}),
    ({"resends": 1}, {}),
], ids=["quiet", "traffic is no loss", "emergency stop lost", "two, in list order",
        "a count that fell"])
def test_grown_losses_are_the_loss_counters_that_rose(changes, grown):
    found = grown_losses(QUIET, QUIET | changes)
    assert found == grown and list(found) == [n for n in LOSS_COUNTERS if n in grown]


def test_a_loss_is_described_with_its_words_and_growth():
    assert describe_losses({"arm_status_gaps": 5, "emergency_stops_lost": 1}) == \
        "status gaps +5, emergency stops lost +1"


def test_a_loss_watch_reports_each_loss_once():
    watch = LossWatch(QUIET)
    lost = QUIET | {"emergency_stops_lost": 4}
    assert watch.look(lost) == {"emergency_stops_lost": 1}
    assert watch.look(lost) == {}


@pytest.mark.parametrize("age, window, fresh", [
    (0.0, LIVENESS_WINDOW_S, True), (1.0, LIVENESS_WINDOW_S, True),
    (1.0001, LIVENESS_WINDOW_S, False), (math.inf, LIVENESS_WINDOW_S, False),
    (math.nan, LIVENESS_WINDOW_S, False), (0.6, 0.5, False),
], ids=["new", "at the window", "past it", "none yet", "unknown", "a narrower window"])
def test_a_status_is_fresh_within_the_window(age, window, fresh):
    assert is_fresh(age, window) is fresh


def test_the_window_is_the_librarys_second():
    assert (LIVENESS_WINDOW_S, LIVENESS_WINDOW_NS) == (1.0, 1_000_000_000)


def test_a_status_gives_six_joints_then_the_gripper():
    status = {"q": np.arange(6, dtype=np.float32), "dq": np.full(6, 0.5, dtype=np.float32),
              "tau": [-1.0] * 6, "gripper": {"q": 0.25, "dq": 0.125, "tau": 2.0}}
    assert (JOINTS, AXES, GRIPPER) == (6, 7, 6)
    assert positions(status) == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 0.25]
    assert velocities(status) == [0.5] * 6 + [0.125]
    assert efforts(status) == [-1.0] * 6 + [2.0]
    assert all(type(value) is float for value in positions(status))


# What each named repeat looked like; none may come back in a tool.
REPEATS = [
    ("a table of mode names", r'"emergency stop"|EMERGENCY_STOP\s*=\s*3|IDLE\s*=\s*0'),
    ("a list of loss counters", r'"setpoints_stale"\s*:|"frame_crc_errors"\s*:'),
    ("the liveness window", r"1_000_000_000|STALE_STATUS_S\s*=\s*1\.0"),
    ("a connect-then-poll loop", r"while not \w+\.is_connected\(\)"),
    ("a status turned into joints", r'\["gripper"\]\["q"\]|gripper\["q"\]\]'),
]


@pytest.mark.parametrize("pattern", [pattern for _, pattern in REPEATS],
                         ids=[what for what, _ in REPEATS])
def test_no_tool_says_the_vocabulary_again(pattern):
    folders = [REPO / "python", REPO / "integrations" / "lerobot" / "lerobot_robot_tavrin"]
    found = subprocess.run(["grep", "-rnE", pattern, "--include=*.py", *map(str, folders)],
                           capture_output=True, text=True).stdout.splitlines()
    assert [line for line in found if "/tavrin_vocabulary/" not in line] == []


def test_telemetry_is_waited_for_until_it_flows_or_the_timeout(tavrin_sim):
    import pty

    import tavrin_usb
    from tavrin_vocabulary.connecting import wait_for_telemetry

    config = tavrin_usb.Config()
    config.device = tavrin_sim.device
    arm = tavrin_usb.Arm(config)
    assert not wait_for_telemetry(arm, 0.5), "an arm never connected has no telemetry"
    assert arm.connect()
    try:
        assert wait_for_telemetry(arm, 10.0) and arm.is_connected()
    finally:
        arm.disconnect()

    controller, device = pty.openpty()
    try:
        config.device = os.ttyname(device)
        quiet = tavrin_usb.Arm(config)
        assert quiet.connect()
        assert not wait_for_telemetry(quiet, 0.3), "a device that sends nothing has none"
        quiet.disconnect()
    finally:
        os.close(controller)
        os.close(device)
