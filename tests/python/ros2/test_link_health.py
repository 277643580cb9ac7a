import math

import pytest

from tavrin_ros2 import link_health

QUIET = {"header_crc_errors": 0, "frame_crc_errors": 0, "resends": 0, "arm_status_gaps": 0,
         "setpoints_stale": 0, "last_arm_status_age_s": 0.001, "connects": 1,
         "chunks_dropped": 0, "frames_lost_to_write_errors": 0, "emergency_stops_lost": 0,
         "requests_timed_out": 0}


def stats(**changes):
    return {**QUIET, **changes}


@pytest.mark.parametrize("now, connected, level, message", [
    (stats(), True, link_health.OK, "streaming"),
    (stats(frame_crc_errors=2), True, link_health.WARN, "frame CRC errors +2"),
    (stats(header_crc_errors=1), True, link_health.WARN, "header CRC errors +1"),
    (stats(resends=3), True, link_health.WARN, "resends +3"),
    (stats(arm_status_gaps=5), True, link_health.WARN, "status gaps +5"),
    (stats(setpoints_stale=1), True, link_health.WARN, "stale set-points +1"),
    (stats(emergency_stops_lost=1), True, link_health.WARN, "emergency stops lost +1"),
    (stats(chunks_dropped=2), True, link_health.WARN, "received chunks dropped +2"),
    (stats(frames_lost_to_write_errors=1), True, link_health.WARN,
     "frames lost to write errors +1"),
    (stats(last_arm_status_age_s=1.5), True, link_health.ERROR, "no status for 1.5 s"),
    (stats(last_arm_status_age_s=math.inf), True, link_health.ERROR, "no status received yet"),
    (stats(), False, link_health.ERROR, "arm disconnected"),
    (stats(resends=3), False, link_health.ERROR, "arm disconnected"),
], ids=["quiet", "frame crc", "header crc", "resends", "gaps", "stale set-points",
        "emergency stop lost", "dropped chunks", "write errors", "old status", "no status", "disconnected", "disconnected beats warnings"])
def test_level_follows_what_grew_in_the_last_second(now, connected, level, message):
    health = link_health.assess(QUIET, now, connected, mode=1)
    assert (health.level, health.message.split(": ")[-1]) == (level, message)


def test_counts_that_stayed_high_do_not_warn_again():
    before = stats(resends=7, frame_crc_errors=4)
    assert link_health.assess(before, dict(before), True, mode=1).level == link_health.OK


@pytest.mark.parametrize("mode, name", [(0, "idle"), (1, "enabled"), (2, "homing"),
                                        (3, "emergency stop")],
                         ids=["idle", "enabled", "homing", "emergency stop"])
def test_reports_the_arm_mode_and_every_counter(mode, name):
    values = dict(link_health.assess(QUIET, stats(), True, mode).values)
    assert values["mode"] == name
    assert values["resends"] == "0" and values["connects"] == "1"
    assert float(values["last_arm_status_age_s"]) == pytest.approx(0.001)
