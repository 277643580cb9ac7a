"""Set-points between targets that come at a frame rate (30 fps from LeRobot), for an arm that
takes set-points at up to 1 kHz: position and velocity stay continuous, so the arm's torque
does not jump at every frame."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

Vector = npt.NDArray[np.float64]

# The frame period is estimated from the targets' arrivals, within these bounds; a gap longer
# than the largest is a stream that stopped and starts anew.
SHORTEST_PERIOD_S = 0.004
LONGEST_PERIOD_S = 0.25
FIRST_PERIOD_S = 1 / 30
# Weight of the newest gap in the period's running estimate.
PERIOD_SMOOTHING = 0.2
# A cubic from rest to rest peaks at 1.5 times its mean speed.
_CUBIC_PEAK = 1.5


class Interpolator:
    """Each target starts a cubic (Hermite) segment from where the set-point is at that moment,
    with its velocity, to the target, arriving with the velocity the targets themselves show,
    over one frame period. Past its end the set-point moves on at nearly that velocity, slows
    and comes back over another period to rest at the target, where it holds: a late frame
    finds it still under way (no stop and restart), and once the targets stop the arm rests at
    the last one, having passed it by at most a quarter of the distance that velocity covers in
    a period. A target farther than `max_speed` allows within a period gets a segment long
    enough to stay below it, ending at rest. Plain data: the owner decides the thread."""

    def __init__(self, start: Vector, now: float, max_speed: float) -> None:
        self._max_speed = max_speed
        self._p0 = np.array(start, dtype=np.float64)
        self._v0 = np.zeros_like(self._p0)
        self._p1 = self._p0.copy()
        self._v1 = np.zeros_like(self._p0)
        self._t0 = now
        self._duration = 0.0
        self._period = FIRST_PERIOD_S
        self._last_target = self._p0.copy()
        self._last_target_at: float | None = None

    @property
    def period(self) -> float:
        """The frame period the segments are planned over, as estimated so far."""
        return self._period

    def retarget(self, target: Vector, now: float) -> None:
        target = np.array(target, dtype=np.float64)
        position, velocity = self.at(now)
        arriving = np.zeros_like(target)
        if self._last_target_at is not None:
            gap = now - self._last_target_at
            if gap <= LONGEST_PERIOD_S:
                estimate = (1 - PERIOD_SMOOTHING) * self._period + PERIOD_SMOOTHING * gap
                self._period = min(max(estimate, SHORTEST_PERIOD_S), LONGEST_PERIOD_S)
                arriving = (target - self._last_target) / self._period
        duration = self._period
        reach = float(np.max(np.abs(target - position), initial=0.0))
        if reach > self._max_speed * duration / _CUBIC_PEAK:
            duration = _CUBIC_PEAK * reach / self._max_speed
            arriving[:] = 0.0
        np.clip(arriving, -self._max_speed, self._max_speed, out=arriving)
        self._p0, self._v0, self._p1, self._v1 = position, velocity, target, arriving
        self._t0, self._duration = now, duration
        self._last_target, self._last_target_at = target, now

    def at(self, now: float) -> tuple[Vector, Vector]:
        """The set-point's position and velocity at `now`."""
        elapsed = now - self._t0
        if self._duration <= 0.0:
            return self._p1.copy(), np.zeros_like(self._p1)
        if elapsed >= self._duration:
            u = (elapsed - self._duration) / self._period
            if u >= 1.0:
                return self._p1.copy(), np.zeros_like(self._p1)
            # On past the target at its velocity, slowing gently at first (a frame a little
            # late finds the set-point still at nearly that speed), and back to rest on it a
            # period later: p1 + v1 T (u - 3u^3 + 2u^4), at most 0.26 v1 T beyond.
            coast = self._v1 * self._period
            return (self._p1 + coast * (u - 3 * u**3 + 2 * u**4),
                    self._v1 * (1 - 9 * u**2 + 8 * u**3))
        s = max(elapsed, 0.0) / self._duration
        span = self._duration
        # Hermite basis on s in [0, 1] and its derivative.
        h00, h10 = 2 * s**3 - 3 * s**2 + 1, s**3 - 2 * s**2 + s
        h01, h11 = -2 * s**3 + 3 * s**2, s**3 - s**2
        d00, d10 = 6 * s**2 - 6 * s, 3 * s**2 - 4 * s + 1
        d01, d11 = -6 * s**2 + 6 * s, 3 * s**2 - 2 * s
        position = (h00 * self._p0 + h10 * span * self._v0 + h01 * self._p1
                    + h11 * span * self._v1)
        velocity = (d00 * self._p0 + d10 * span * self._v0 + d01 * self._p1
                    + d11 * span * self._v1) / span
        return position, velocity
