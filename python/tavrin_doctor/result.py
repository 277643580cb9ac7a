"""What one check found: a status, the finding in plain words, and the fix."""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Any, Mapping


class Status(enum.Enum):
    OK = "ok"
    # Worth knowing, but the arm works: the exit code stays 0.
    WARN = "warn"
    # Something to mend before the arm works as it should: the exit code becomes 1.
    PROBLEM = "problem"


@dataclass(frozen=True)
class CheckResult:
    name: str
    status: Status
    finding: str
    fix: str = ""
    # What was measured, for machines (--json): numbers the finding puts in words.
    details: Mapping[str, Any] = field(default_factory=dict)

    def as_dict(self) -> dict[str, Any]:
        return {"name": self.name, "status": self.status.value, "finding": self.finding,
                "fix": self.fix, "details": dict(self.details)}
