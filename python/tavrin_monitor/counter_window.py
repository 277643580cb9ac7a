"""Rates of ever-growing counters, from samples of their totals taken now and then."""

from __future__ import annotations

import collections
from typing import Mapping


class CounterWindow:
    """Keeps the samples of the last `span` seconds, and one older, so that a rate is the
    growth over at least `span` once there is that much history: steady at a 10 Hz refresh
    even when the counted events come in bursts."""

    def __init__(self, span_s: float = 1.0) -> None:
        self._span_s = span_s
        self._samples: collections.deque[tuple[float, Mapping[str, int]]] = collections.deque()

    def add(self, at_s: float, totals: Mapping[str, int]) -> None:
        self._samples.append((at_s, dict(totals)))
        while len(self._samples) > 2 and self._samples[1][0] <= at_s - self._span_s:
            self._samples.popleft()

    def per_s(self, name: str) -> float | None:
        """The growth of `name` per second over the window; None with fewer than two samples
        apart in time."""
        if len(self._samples) < 2:
            return None
        (first_at, first), (last_at, last) = self._samples[0], self._samples[-1]
        if last_at <= first_at:
            return None
        return (last[name] - first[name]) / (last_at - first_at)
