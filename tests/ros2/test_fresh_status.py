from __future__ import annotations

from typing import Any

from tavrin_ros2.fresh_status import FreshStatus


def status(seq: int) -> dict[str, Any]:
    return {"seq": seq, "timestamp_us": 1000 * seq}


class ArmReceiving:
    """An arm whose statuses arrive at the moments given: each look at its link statistics or
    its latest status is one moment, and the age it tells belongs to its newest status then."""

    def __init__(self, newest: int, arrivals: dict[int, int]) -> None:
        self._arrivals = arrivals  # moment -> seq of the status that arrived
        self._moment = 0
        self._newest = newest

    def _look(self) -> None:
        self._moment += 1
        self._newest = self._arrivals.get(self._moment, self._newest)

    def link_stats(self) -> dict[str, float]:
        self._look()
        return {"last_arm_status_age_s": 0.001 * self._newest}  # tells which status it is of

    def get_arm_status(self) -> dict[str, Any]:
        self._look()
        return status(self._newest)


# The tick holds status 1; status 2 arrives before (moment 1) or after (moment 2) the age is read,
# or not at all.
def test_the_age_handed_out_is_the_one_of_the_status_handed_out():
    for arrivals, expected in [({}, 1), ({1: 2}, 2), ({2: 2}, 2), ({1: 2, 3: 3}, 3)]:
        arm = ArmReceiving(1, arrivals)
        taken = FreshStatus(arm).take(status(1))
        assert taken is not None, arrivals
        handed, age = taken
        assert (handed["seq"], age) == (expected, 0.001 * expected), arrivals


def test_a_status_is_handed_out_once():
    arm = ArmReceiving(5, {})
    fresh = FreshStatus(arm)
    assert fresh.take(status(5)) is not None
    assert fresh.take(status(5)) is None
