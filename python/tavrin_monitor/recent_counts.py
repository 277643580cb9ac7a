"""Rates of timestamped records over the last recorded second, on the recording's own clock."""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt


class RecentCounts:
    """Counts records by their time stamps (CLOCK_MONOTONIC ns), not by when they were read, so
    that a writer's batches do not make the rates jump. A rate covers the window before the
    newest record seen (or the time since the first, while shorter); once nothing has come for
    a whole window, every rate is 0."""

    def __init__(self, window_ns: int) -> None:
        self._window_ns = window_ns
        self._oldest_ns: int | None = None
        self._newest_ns: int | None = None
        self._recent: dict[str, tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]] = {}
        self._totals: dict[str, int] = {}

    def add(self, name: str, times_ns: npt.NDArray[Any],
            weights: npt.NDArray[Any] | None = None) -> None:
        """Records at `times_ns`, each counting 1 or its weight."""
        times = np.asarray(times_ns, dtype=np.int64)
        counts = (np.ones(len(times), dtype=np.int64) if weights is None
                  else np.asarray(weights, dtype=np.int64))
        self._totals[name] = self._totals.get(name, 0) + int(counts.sum())
        if len(times):
            oldest, newest = int(times.min()), int(times.max())
            self._oldest_ns = oldest if self._oldest_ns is None else min(self._oldest_ns, oldest)
            self._newest_ns = newest if self._newest_ns is None else max(self._newest_ns, newest)
        earlier_times, earlier_counts = self._recent.get(
            name, (np.empty(0, np.int64), np.empty(0, np.int64)))
        times = np.concatenate([earlier_times, times])
        counts = np.concatenate([earlier_counts, counts])
        if self._newest_ns is not None:
            kept = times > self._newest_ns - self._window_ns
            times, counts = times[kept], counts[kept]
        self._recent[name] = (times, counts)

    def per_s(self, name: str, now_ns: int) -> float | None:
        """None until records span some time."""
        if self._newest_ns is None or self._oldest_ns is None:
            return None
        if now_ns - self._newest_ns > self._window_ns:
            return 0.0
        span_ns = min(self._window_ns, self._newest_ns - self._oldest_ns)
        if span_ns <= 0:
            return None
        times, counts = self._recent.get(name, (np.empty(0, np.int64), np.empty(0, np.int64)))
        inside = times > self._newest_ns - span_ns
        return float(counts[inside].sum()) * 1e9 / span_ns

    def total(self, name: str) -> int | None:
        """None before any record at all; 0 for a name that never came."""
        return None if self._newest_ns is None else self._totals.get(name, 0)
