"""Connect, read telemetry, time a harmless request, and judge the link's health."""

from __future__ import annotations

import json
import statistics
import subprocess
import sys
from pathlib import Path
from typing import Any, Mapping

from tavrin_doctor import holders, link_probe, procfs
from tavrin_doctor.result import CheckResult, Status
from tavrin_doctor.target import Target
from tavrin_vocabulary.losses import LOSS_COUNTERS

NAME = "link"
SECONDS = 2.0
# A controller on USB answers within a millisecond or two; this much means something is slow.
SLOW_ANSWER_S = 0.010
# Beyond the probe's own bounds: the interpreter's start, connect and disconnect.
_SPARE_S = 5.0
# The counters whose growth means the link lost or damaged something.
LOSSES = LOSS_COUNTERS


def run_probe(device: str, seconds: float) -> Mapping[str, Any]:
    """The probe's findings; {"hung": why} when it did not end in its time, {"crashed": why}
    when it ended without a finding."""
    limit = (seconds + link_probe.FIRST_STATUS_S
             + link_probe.REQUESTS * link_probe.REQUEST_TIMEOUT_S + link_probe.LATE_ANSWERS_S
             + _SPARE_S)
    process = subprocess.Popen(
        [sys.executable, "-m", "tavrin_doctor.link_probe", device, "--seconds", str(seconds)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        output, errors = process.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        try:
            process.communicate(timeout=1.0)
        except subprocess.TimeoutExpired:
            pass  # stuck in the driver: leave it rather than hang with it
        return {"hung": f"the connection test did not end within {limit:.0f} s"}
    except BaseException:
        process.kill()
        raise
    try:
        found: Mapping[str, Any] = json.loads(output)
        return found
    except ValueError:
        last = errors.strip().splitlines()[-1:] or [f"exit code {process.returncode}"]
        return {"crashed": f"the connection test ended without a finding: {last[0]}"}


def check_link(target: Target, seconds: float = SECONDS) -> CheckResult:
    return judge(run_probe(target.named, seconds), target)


def not_tested_beside(target: Target, pids: list[int],
                      proc: Path = procfs.PROC) -> CheckResult:
    """The link check that is not run, as other processes (`pids`) have the device open."""
    return CheckResult(
        NAME, Status.WARN,
        f"not tested: {target.path} is open in {holders.named(proc, pids)}; reading it beside "
        "that program would take a share of its telemetry and answers, and the losses it made "
        "would look like the link's",
        "end that program or close the device in it (see other processes above), then run "
        "tavrin-doctor again", {"not_tested_beside": pids})


def judge(found: Mapping[str, Any], target: Target) -> CheckResult:
    device = target.named
    if "hung" in found:
        return CheckResult(NAME, Status.PROBLEM, found["hung"],
                           "the device or its driver hangs: unplug the arm and plug it in again")
    if "crashed" in found:
        return CheckResult(NAME, Status.PROBLEM, found["crashed"],
                           "its message says why; when tavrin_usb cannot be imported, "
                           "install the tavrin-usb package into this environment again")
    if not found["connected"]:
        return CheckResult(NAME, Status.PROBLEM, f"cannot open: {found['connect_error']}",
                           _connect_fix(found["connect_error"]))
    if found["first_status_s"] is None:
        return CheckResult(
            NAME, Status.PROBLEM,
            f"opened {device}, but no status came within {link_probe.FIRST_STATUS_S:g} s",
            "the controller streams its status as soon as the device is open: is this the "
            "arm's controller (see USB serial devices)? Switch it off and on again; if it "
            "still sends nothing, its firmware may be stuck")
    rate = found["statuses"] / found["window_s"]
    trips = found["round_trips_s"]
    late = late_answers(found["counts"])
    # A resend whose every attempt was answered lost nothing: the answer came after the
    # probe's short attempt, which a slow controller or a busy host explains.
    counts = {**found["counts"], "resends": found["counts"].get("resends", 0) - late}
    losses = {label: counts[name] for name, label in LOSSES.items() if counts.get(name, 0) > 0}
    details = {"statuses_per_s": rate, "round_trips_s": trips, "seconds": found["span_s"],
               "losses": {name: counts.get(name, 0) for name in LOSSES}, "late_answers": late}

    def result(status: Status, finding: str, fix: str = "") -> CheckResult:
        return CheckResult(NAME, status, finding, fix, details)

    answered = (f"motor feedback answered in {statistics.median(trips) * 1e3:.2f} ms (median "
                f"of {len(trips)}, slowest {max(trips) * 1e3:.2f} ms)" if trips else "")
    measured = f"{rate:.0f} statuses/s" + (f", {answered}" if answered else "")
    if not found["still_connected"]:
        return result(Status.PROBLEM, f"{measured}; then the status stopped coming",
                      "the controller stopped or the cable came loose: check both")
    if not trips:
        return result(
            Status.PROBLEM,
            f"{measured}, but no answer to a harmless request (motor feedback) in "
            f"{len(found['request_errors'])} tries: {found['request_errors'][0]}",
            "the controller talks but does not listen: its firmware may be stuck (switch it "
            "off and on again), or what the host writes does not reach it")
    if losses:
        gaps = counts.get("arm_status_gaps", 0)
        share = gaps / (gaps + counts["arm_status_received"]) if gaps else 0.0
        lost = ", ".join(f"{count} {label}" + (f" ({share:.1%} of the statuses)"
                                               if label == "status gaps" else "")
                         for label, count in losses.items())
        return result(Status.PROBLEM, f"{measured}; losses in {found['span_s']:.1f} s: {lost}",
                      _loss_fix(losses))
    clean = f"no CRC errors, status gaps, resends or time-outs in {found['span_s']:.1f} s"
    if late:
        clean = (f"no CRC errors, status gaps, lost frames or time-outs in "
                 f"{found['span_s']:.1f} s; {late} answer{'s' * (late != 1)} came only after "
                 f"the request was sent again ({link_probe.ATTEMPT_MS} ms on)")
    if late or statistics.median(trips) > SLOW_ANSWER_S:
        return result(Status.WARN, f"{measured}; {clean}",
                      "slow answers: a busy host (see session autogroup) or a busy controller")
    return result(Status.OK, f"{measured}; {clean}")


def late_answers(counts: Mapping[str, int]) -> int:
    """The resends that lost nothing: as many as there were answers beyond one for each
    attempt that went unanswered."""
    resends = counts.get("resends", 0)
    attempts = counts.get("requests_sent", 0) + resends
    unanswered = max(0, attempts - counts.get("responses_received", 0))
    return max(0, resends - unanswered)


def _connect_fix(error: str) -> str:
    if "Permission denied" in error:
        return "see permission above"
    if "busy" in error:
        return ("another program has it to itself: end that program or close the device in "
                "it, then run tavrin-doctor again")
    if "No such file" in error:
        return "the device went away: plug the arm in again"
    return "is this the arm's serial device? See USB serial devices above"


def _loss_fix(losses: Mapping[str, int]) -> str:
    fixes = []
    if any("CRC" in label for label in losses):
        fixes.append("damaged bytes: try another USB cable, a port on the computer itself "
                     "rather than a hub, and keep the cable away from the motors' power wires")
    if "status gaps" in losses or "resends" in losses or "request time-outs" in losses:
        fixes.append("lost frames: another program reading the device (see other processes), "
                     "a controller that cannot keep up, or a poor cable")
    if "received chunks dropped" in losses:
        fixes.append("the host fell behind: a busy machine (see session autogroup)")
    if "frames lost to write errors" in losses:
        fixes.append("writes failed: the device went away for a moment (a loose cable, a "
                     "controller that reset)")
    if "stale set-points" in losses:
        fixes.append("set-points went out too late: a controller that stops reading, or a "
                     "busy host")
    if "emergency stops lost" in losses:
        fixes.append("an emergency stop never reached the controller: do not move the arm "
                     "before the cable and the controller are checked")
    return "; ".join(fixes)
