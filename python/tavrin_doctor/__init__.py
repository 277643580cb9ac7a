"""tavrin-doctor: finds what keeps the arm's USB serial link from working on the first day
(the device, permission, other programs holding it, a modem manager, scheduling, real-time
limits) and then tries the link itself. Each check returns a `CheckResult`: a `Status`, the
finding in plain words, and the fix."""

from tavrin_doctor.examine import examine
from tavrin_doctor.result import CheckResult, Status

__all__ = ["CheckResult", "Status", "examine"]
