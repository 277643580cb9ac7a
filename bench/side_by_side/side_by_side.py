"""Our module against a plain pure-Python client and a no-library floor, in one run.

    PYTHONPATH=build/python .venv/bin/python bench/side_by_side/side_by_side.py [--quick]
        [--json [PATH]]
        [--load N] [--load-session own|shared] [--realtime-priority P]

Each client kind runs in a process of its own (so the CPU figures are its own) and talks to
answering controllers (build/bench/answering_controller) on pseudo-terminals: they answer
every request at once, stream ArmStatus when asked and log when each MitCommand arrived.
Rounds alternate the order of the clients so that drift of a shared machine falls on all of
them alike. --load N keeps N busy processes at normal priority running throughout, as
perception, logging or a UI would on a robot's computer, each in a session of its own as
other programs are (--load-session shared: in the benchmark's session, see the notes);
--realtime-priority P gives our module's threads real-time scheduling at P
(Config.realtime_priority). Prints a table (ours, peer, ours/peer, floor, samples); --json
prints the same as JSON instead, and --json PATH writes the JSON to PATH beside the printed
table (the figures the performance page shows come from such a file). Asserts nothing about
the figures.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import resource
import subprocess
import sys
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path

import numpy

from bench_processes import (
    ClientProcess, ControllerProcess, ControllerReport, child_environment,
)

IMPLS = ("ours", "peer", "floor")
MS = 1_000_000


@dataclass(frozen=True)
class Plan:
    rounds: int
    stream_warm_up: int
    stream_commands: int
    round_trip_calls: int
    cost_warm_up: int
    cost_calls: int
    idle_seconds: float
    poll_seconds: float
    scale_seconds: float
    scale_warm_up: int
    scale_arms: tuple[int, ...] = (1, 4, 8)
    ingest_rates_hz: tuple[int, ...] = (1000, 2000, 5000)


FULL = Plan(rounds=2, stream_warm_up=200, stream_commands=5000, round_trip_calls=1000,
            cost_warm_up=2000, cost_calls=20000, idle_seconds=3.0, poll_seconds=3.0,
            scale_seconds=4.0, scale_warm_up=300)
QUICK = Plan(rounds=1, stream_warm_up=100, stream_commands=300, round_trip_calls=30,
             cost_warm_up=200, cost_calls=1000, idle_seconds=0.3, poll_seconds=0.3,
             scale_seconds=0.3, scale_warm_up=100)


def percentile(values: list[float], q: float) -> float | None:
    """Nearest rank: the smallest value with at least q of the samples at or below it."""
    if not values:
        return None
    ordered = sorted(values)
    rank = -(-round(q * 1000) * len(ordered) // 1000)  # ceil(q * n) in integers
    return ordered[min(len(ordered), max(1, rank)) - 1]


@dataclass
class Figure:
    name: str
    unit: str
    values: dict[str, float | None] = field(default_factory=dict)
    samples: dict[str, str] = field(default_factory=dict)

    def set(self, impl: str, value: float | None, samples: int | str) -> None:
        self.values[impl] = value
        self.samples[impl] = str(samples)

    def ratio(self) -> float | None:
        ours, peer = self.values.get("ours"), self.values.get("peer")
        if ours is None or not peer:
            return None
        return ours / peer


class Bench:
    def __init__(self, plan: Plan, controller: Path, build_dir: Path,
                 realtime_priority: int) -> None:
        self.plan = plan
        self.controller = controller
        env = child_environment(build_dir)
        env["TAVRIN_BENCH_REALTIME_PRIORITY"] = str(realtime_priority)
        self.clients = {impl: ClientProcess(impl, env) for impl in IMPLS}
        self.figures: list[Figure] = []
        self.failed_jobs: list[str] = []
        self.started = time.monotonic()

    def close(self) -> None:
        for client in self.clients.values():
            client.close()

    def log(self, text: str) -> None:
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", file=sys.stderr, flush=True)

    def figure(self, name: str, unit: str) -> Figure:
        figure = Figure(name, unit)
        self.figures.append(figure)
        return figure

    def runs(self, impls: tuple[str, ...] = IMPLS):
        """(round, impl) in alternating order: forwards in even rounds, backwards in odd."""
        for r in range(self.plan.rounds):
            for impl in (impls if r % 2 == 0 else tuple(reversed(impls))):
                yield r, impl

    def job(self, impl: str, workload: str, params: dict, seconds: float, arms: int = 1,
            status_hz: int = 0) -> tuple[dict | None, list[ControllerReport]]:
        controllers = [ControllerProcess(self.controller) for _ in range(arms)]
        try:
            result = self.clients[impl].run(workload, params, controllers, status_hz,
                                            timeout=seconds + 30)
        finally:
            reports = [c.finish() for c in controllers]
        if result is None:
            self.failed_jobs.append(f"{workload} ({impl}, {arms} arm(s))")
        return result, reports

    # Command to wire, regularity and streaming CPU: one 1 kHz control loop, 1 kHz telemetry.
    def stream(self) -> None:
        p = self.plan
        params = {"warm_up": p.stream_warm_up, "commands": p.stream_commands}
        latency: dict[str, list[int]] = {i: [] for i in IMPLS}
        bare_pty: list[int] = []  # the floor's os.write -> arrival: the pseudo-terminal alone
        deviation: dict[str, list[int]] = {i: [] for i in IMPLS}
        costs: dict[str, list[int]] = {i: [] for i in IMPLS}
        cpu: dict[str, list[float]] = {i: [] for i in IMPLS}
        sent = {i: 0 for i in IMPLS}
        arrived = {i: 0 for i in IMPLS}
        for r, impl in self.runs():
            self.log(f"1 kHz control loop, {impl}, round {r + 1}")
            result, (report,) = self.job(impl, "stream", params,
                                         (p.stream_warm_up + p.stream_commands) / 1000, 1, 1000)
            if result is None:
                continue
            first = result["first_seq"]
            measured = range(first, first + len(result["calls"]))
            arrival: dict[int, int] = {}
            for seq, ns in report.mit_arrivals:
                arrival.setdefault(seq, ns)
            for j, call in enumerate(result["calls"]):
                if first + j in arrival:
                    latency[impl].append(arrival[first + j] - call)
            for j, write in enumerate(result["writes"]):
                if first + j in arrival:
                    bare_pty.append(arrival[first + j] - write)
            in_window = [ns for seq, ns in report.mit_arrivals if seq in measured]
            deviation[impl] += [abs(b - a - MS) for a, b in zip(in_window, in_window[1:])]
            sent[impl] += len(result["calls"])
            arrived[impl] += len({seq for seq, _ in report.mit_arrivals if seq in measured})
            costs[impl] += result["costs"]
            cpu[impl].append(result["cpu"])

        wire_median = self.figure("command to wire, median", "us")
        wire_p99 = self.figure("command to wire, p99", "us")
        pty_median = self.figure("pseudo-terminal alone (os.write -> read), median", "us")
        pty_p99 = self.figure("pseudo-terminal alone (os.write -> read), p99", "us")
        pty_median.set("floor", us(percentile(bare_pty, 0.5)), len(bare_pty))
        pty_p99.set("floor", us(percentile(bare_pty, 0.99)), len(bare_pty))
        reaching = self.figure("set-points reaching the wire", "%")
        regular = self.figure("arrival interval, p99 deviation from 1 ms", "us")
        streaming = self.figure("CPU, MIT at 1 kHz with 1 kHz telemetry", "% core")
        loop_cost = self.figure("MIT call inside the 1 kHz loop, median", "us")
        for impl in IMPLS:
            n = len(latency[impl])
            wire_median.set(impl, us(percentile(latency[impl], 0.5)), n)
            wire_p99.set(impl, us(percentile(latency[impl], 0.99)), n)
            reaching.set(impl, share(arrived[impl], sent[impl]), sent[impl])
            regular.set(impl, us(percentile(deviation[impl], 0.99)), len(deviation[impl]))
            streaming.set(impl, mean(cpu[impl]), f"{len(cpu[impl])}x{p.stream_commands / 1000:g} s")
            loop_cost.set(impl, us(percentile(costs[impl], 0.5)), len(costs[impl]))

    # Service request round trip, the controller answering at once.
    def round_trip(self) -> None:
        params = {"calls": self.plan.round_trip_calls, "pause_ms": 1.0}
        samples = {mode: {i: [] for i in IMPLS} for mode in ("single", "back_to_back")}
        failed = {i: 0 for i in IMPLS}
        for r, impl in self.runs():
            self.log(f"home_all round trip, {impl}, round {r + 1}")
            result, _ = self.job(impl, "round_trip", params, self.plan.round_trip_calls * 0.02)
            if result is None:
                continue
            for mode in samples:
                samples[mode][impl] += result[mode]["samples"]
                failed[impl] += result[mode]["failed"]
        for mode, label in (("single", "single (0..1 ms pause before each)"),
                            ("back_to_back", "back to back")):
            median = self.figure(f"home_all round trip, {label}, median", "us")
            p99 = self.figure(f"home_all round trip, {label}, p99", "us")
            for impl in IMPLS:
                values = samples[mode][impl]
                median.set(impl, us(percentile(values, 0.5)), len(values))
                p99.set(impl, us(percentile(values, 0.99)), len(values))
        failures = self.figure("home_all calls that failed", "calls")
        for impl in IMPLS:
            failures.set(impl, failed[impl], "")

    # What one streaming call costs its caller.
    def call_cost(self) -> None:
        params = {"warm_up": self.plan.cost_warm_up, "calls": self.plan.cost_calls}
        samples = {kind: {i: [] for i in IMPLS} for kind in ("arrays", "lists")}
        for r, impl in self.runs():
            self.log(f"send_mit_command cost, {impl}, round {r + 1}")
            result, _ = self.job(impl, "call_cost", params, self.plan.cost_calls * 1e-4)
            if result is None:
                continue
            for kind in samples:
                samples[kind][impl] += result[kind]
        for kind, label in (("arrays", "float32 arrays"), ("lists", "lists")):
            median = self.figure(f"send_mit_command back to back, {label}, median", "us")
            for impl in IMPLS:
                median.set(impl, us(percentile(samples[kind][impl], 0.5)),
                           len(samples[kind][impl]))

    # CPU of a connected client that makes no calls.
    def idle(self) -> None:
        p = self.plan
        params = {"seconds": p.idle_seconds, "settle_ms": 100}
        quiet = self.figure("CPU, connected, idle, controller silent", "% core")
        listening = self.figure("CPU, connected, no calls, 1 kHz telemetry", "% core")
        for figure, hz, impls in ((quiet, 0, IMPLS), (listening, 1000, ("ours", "peer"))):
            cpu: dict[str, list[float]] = {i: [] for i in impls}
            for r, impl in self.runs(impls):
                self.log(f"{figure.name}, {impl}, round {r + 1}")
                result, _ = self.job(impl, "idle", params, p.idle_seconds, 1, hz)
                if result is not None:
                    cpu[impl].append(result["cpu"])
            for impl in impls:
                figure.set(impl, mean(cpu[impl]), f"{len(cpu[impl])}x{p.idle_seconds:g} s")

    # Status freshness and telemetry ingest: get_arm_status polled in a tight loop.
    def poll_status(self) -> None:
        p = self.plan
        runs = [(hz, True) for hz in p.ingest_rates_hz] + [(1000, False)]
        for hz, give_way in runs:
            params = {"seconds": p.poll_seconds, "settle_ms": 100, "yield": give_way}
            ages: dict[str, list[int]] = {i: [] for i in IMPLS}
            seen = {i: 0 for i in IMPLS}
            missed = {i: 0 for i in IMPLS}
            held_back = {i: 0 for i in IMPLS}
            written = {i: 0 for i in IMPLS}
            deadlines = {i: 0 for i in IMPLS}
            how = "yielding" if give_way else "spinning"
            for r, impl in self.runs():
                self.log(f"status at {hz / 1000:g} kHz, {how} poll, {impl}, round {r + 1}")
                result, (report,) = self.job(impl, "poll_status", params, p.poll_seconds, 1, hz)
                if result is None:
                    continue
                ages[impl] += result["ages"]
                seen[impl] += result["seen"]
                missed[impl] += result["missed"]
                held_back[impl] += report.status_waited + report.status_stalled
                written[impl] += report.status_written
                deadlines[impl] += (report.status_written + report.status_stalled
                                    + report.status_skipped)
            if hz == 1000:
                label = "" if give_way else ", spinning poll (no yield)"
                median = self.figure(f"status freshness{label}, median", "us")
                p99 = self.figure(f"status freshness{label}, p99", "us")
                for impl in IMPLS:
                    median.set(impl, us(percentile(ages[impl], 0.5)), len(ages[impl]))
                    p99.set(impl, us(percentile(ages[impl], 0.99)), len(ages[impl]))
            if give_way:
                never = self.figure(f"status at {hz / 1000:g} kHz: seq never seen by poller", "%")
                late = self.figure(f"status at {hz / 1000:g} kHz: writes held back (line full)",
                                   "writes")
                kept = self.figure(f"status at {hz / 1000:g} kHz: deadlines the controller met",
                                   "%")
                for impl in IMPLS:
                    total = seen[impl] + missed[impl]
                    never.set(impl, share(missed[impl], total), total)
                    late.set(impl, held_back[impl], "")
                    kept.set(impl, share(written[impl], deadlines[impl]), deadlines[impl])

    # Several arms in one process, each with its own controller.
    def scale(self) -> None:
        p = self.plan
        params = {"seconds": p.scale_seconds, "warm_up": p.scale_warm_up}
        for arms in p.scale_arms:
            cpu: dict[str, list[float]] = {i: [] for i in IMPLS}
            seen = {i: 0 for i in IMPLS}
            missed = {i: 0 for i in IMPLS}
            for r, impl in self.runs():
                self.log(f"{arms} arms at 1 kHz, {impl}, round {r + 1}")
                result, _ = self.job(impl, "scale", params,
                                     p.scale_seconds + p.scale_warm_up / 1000, arms, 1000)
                if result is None:
                    continue
                cpu[impl].append(result["cpu"])
                seen[impl] += result["seen"]
                missed[impl] += result["missed"]
            load = self.figure(f"{arms} arm{'s' if arms > 1 else ''} at 1 kHz: CPU", "% core")
            lost = self.figure(f"{arms} arm{'s' if arms > 1 else ''} at 1 kHz: status missed "
                               "by the loop", "%")
            for impl in IMPLS:
                load.set(impl, mean(cpu[impl]), f"{len(cpu[impl])}x{p.scale_seconds:g} s")
                total = seen[impl] + missed[impl]
                lost.set(impl, share(missed[impl], total), total)


def us(ns: float | None) -> float | None:
    return None if ns is None else ns / 1000


def share(part: int, whole: int) -> float | None:
    return 100 * part / whole if whole else None


def mean(values: list[float]) -> float | None:
    return sum(values) / len(values) if values else None


def machine() -> dict:
    model = next((line.split(":", 1)[1].strip()
                  for line in Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), platform.processor())
    clocksource = Path("/sys/devices/system/clocksource/clocksource0/current_clocksource")
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "clocksource": clocksource.read_text().strip() if clocksource.exists() else "?",
        "autogroup": autogroup_enabled(),
        "python": platform.python_version(),
        "numpy": numpy.__version__,
    }


def autogroup_enabled() -> bool | None:
    """Whether the kernel schedules each session as a group (None: no such setting)."""
    setting = Path("/proc/sys/kernel/sched_autogroup_enabled")
    return setting.read_text().strip() == "1" if setting.exists() else None


def realtime_granted(priority: int) -> bool:
    """Whether this process may give a thread SCHED_FIFO at `priority` (tried in a child)."""
    if not priority:
        return False
    trial = f"import os; os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param({priority}))"
    return subprocess.run([sys.executable, "-c", trial]).returncode == 0


def cpu_jiffies() -> tuple[int, int, int]:
    """All cores since boot: busy, total, and stolen by the hypervisor (time it ran something
    else instead of this machine's cores)."""
    with open("/proc/stat") as stat:
        fields = [int(v) for v in stat.readline().split()[1:]]
    steal = fields[7] if len(fields) > 7 else 0
    return sum(fields) - fields[3] - fields[4], sum(fields), steal


NOTES = [
    "command to wire: call -> the controller's read that completed the frame; loop at 1 kHz "
    "reading the status then sending a set-point (float32 arrays), 1 kHz telemetry; the "
    "floor's figure includes its pure-Python encoding, the pseudo-terminal alone is timed "
    "from its os.write",
    "command to wire, p99: while the line stops moving bytes, a client whose write blocks "
    "stops its loop and its later calls start late, whereas one that never waits (ours) keeps "
    "calling and its set-points wait in the line: the same stall weighs far more in its figure",
    "busy processes in the benchmark's own session (--load-session shared), on a kernel that "
    "schedules each session as a group (autogroup): the kernel worker that moves a "
    "pseudo-terminal's bytes to the reader was seen waiting 100-500 ms for a core behind them "
    "(sched_wakeup -> sched_switch in the scheduler's trace), many times a minute, and "
    "the line stalls meanwhile; in sessions of their own (the default), as other programs, "
    "its waits stayed under 10 ms",
    "round trip: the controller writes Ack and response together at once; no telemetry",
    "freshness: the controller's write of an ArmStatus (its timestamp_us, CLOCK_MONOTONIC) -> "
    "the first get_arm_status showing it (up to 1 us high: the stamp is in us); yielding "
    "poll: time.sleep(0) after each read, which lets another Python thread take the "
    "interpreter lock; spinning poll: no yield",
    "seq never seen by poller: status seq values that no get_arm_status showed: dropped, or "
    "overwritten before the next read (the same measure for every client; the plain client "
    "counts no dropped chunks)",
    "writes held back: status writes the controller queued behind bytes the client had not "
    "read yet; deadlines met: status writes made on time, the rest skipped (the controller "
    "not scheduled in time) or given up (the line full)",
    "status missed by the loop: the loop ticks 0.5 ms after each status write; a status not "
    "visible by the next tick is missed",
    "CPU: user + system time of the client's process, all its threads, % of one core",
]


def fmt(value: float | None) -> str:
    if value is None:
        return "-"
    return f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"


def print_table(doc: dict) -> None:
    m = doc["machine"]
    print(f"machine: {m['cpu']}, {m['cores']} cores, kernel {m['kernel']}, "
          f"clocksource {m['clocksource']}, Python {m['python']}, NumPy {m['numpy']}")
    print(f"run: {doc['mode']}, {doc['rounds']} round(s) alternating the client order, "
          f"{doc['seconds']:.0f} s; machine {doc['machine_busy_pct']:.0f}% busy, "
          f"{doc['others_busy_pct']:.0f}% of all cores used by processes outside this benchmark, "
          f"{doc['steal_ms']:.0f} ms of core time stolen by the hypervisor; "
          f"loadavg {doc['loadavg_before']} -> {doc['loadavg_after']}"
          + ("" if len(doc["sections"]) == len(SECTIONS)
             else f"; sections: {', '.join(doc['sections'])}"))
    where = "each in a session of its own" if doc["load_session"] == "own" else \
        "in the benchmark's session"
    autogroup = {True: "on", False: "off", None: "n/a"}[m["autogroup"]]
    print(f"load: {doc['load']} busy process(es) at normal priority throughout"
          + (f", {where} (session autogroup {autogroup})" if doc["load"] else "")
          + "; our module's "
          f"realtime_priority {doc['realtime_priority']}"
          + (f" (real-time scheduling {'granted' if doc['realtime_active'] else 'refused'})"
             if doc['realtime_priority'] else ""))
    print("ours: the tavrin_usb module; peer: plain pure-Python client on pyserial "
          "(bench/side_by_side/plain_client.py); floor: no library, no threads "
          "(bench/side_by_side/floor_client.py)")
    width = max(len(f["name"]) + len(f["unit"]) + 3 for f in doc["figures"])
    print(f"{'figure':<{width}} {'ours':>8} {'peer':>8} {'ours/peer':>9} {'floor':>8}   samples "
          "(ours/peer/floor)")
    for f in doc["figures"]:
        label = f"{f['name']} ({f['unit']})"
        samples = "/".join(f["samples"].get(i, "-") or "-" for i in IMPLS)
        print(f"{label:<{width}} {fmt(f['ours']):>8} {fmt(f['peer']):>8} "
              f"{fmt(f['ratio']):>9} {fmt(f['floor']):>8}   {samples}")
    for note in doc["notes"]:
        print(f"- {note}")


# The benchmark's sections, in the order they run.
SECTIONS = ("stream", "round_trip", "call_cost", "idle", "poll_status", "scale")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a short run that only shows the "
                        "benchmark still works (CI)")
    parser.add_argument("--json", nargs="?", const="-", metavar="PATH",
                        help="print JSON instead of the table; with a PATH, write the JSON "
                        "there and print the table")
    root = Path(__file__).resolve().parents[2]
    parser.add_argument("--build-dir", type=Path, default=root / "build")
    parser.add_argument("--load", type=int, default=0, metavar="N",
                        help="keep N busy processes at normal priority running throughout")
    parser.add_argument("--load-session", choices=("own", "shared"), default="own",
                        help="start each busy process in a session of its own (default), or "
                        "in the benchmark's")
    parser.add_argument("--realtime-priority", type=int, default=0, metavar="P",
                        help="Config.realtime_priority of our module's arms (0: off)")
    parser.add_argument("--only", default=",".join(SECTIONS), metavar="SECTIONS",
                        help="comma-separated sections to run, of: " + ", ".join(SECTIONS))
    args = parser.parse_args()
    only = args.only.split(",")
    unknown = [name for name in only if name not in SECTIONS]
    if unknown:
        parser.error(f"unknown section(s): {', '.join(unknown)}")
    # Refused before the minutes of the run rather than after them.
    if args.json not in (None, "-") and (
            not args.json or Path(args.json).is_dir()
            or not Path(args.json).resolve().parent.is_dir()):
        parser.error(f"--json {args.json!r}: not a file in an existing folder")

    controller = args.build_dir / "bench" / "answering_controller"
    if not controller.exists():
        raise SystemExit(f"{controller} is missing: build first (scripts/test.sh)")
    plan = QUICK if args.quick else FULL
    loadavg_before = Path("/proc/loadavg").read_text().split()[0]
    busy_before, total_before, steal_before = cpu_jiffies()
    own_before = resource.getrusage(resource.RUSAGE_SELF)

    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             start_new_session=args.load_session == "own")
            for _ in range(args.load)]
    bench = Bench(plan, controller, args.build_dir, args.realtime_priority)
    try:
        for name in SECTIONS:
            if name in only:
                getattr(bench, name)()
    finally:
        bench.close()
        for process in busy:
            process.kill()
            process.wait()

    busy_after, total_after, steal_after = cpu_jiffies()
    steal = steal_after - steal_before
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    tick = os.sysconf("SC_CLK_TCK")
    ours_jiffies = tick * (own.ru_utime + own.ru_stime - own_before.ru_utime
                           - own_before.ru_stime + children.ru_utime + children.ru_stime)
    busy = busy_after - busy_before
    doc = {
        "date": datetime.datetime.now(datetime.timezone.utc).date().isoformat(),
        "machine": machine(),
        "mode": "quick" if args.quick else "full",
        "rounds": plan.rounds,
        "sections": [name for name in SECTIONS if name in only],
        "seconds": time.monotonic() - bench.started,
        "machine_busy_pct": 100 * busy / max(1, total_after - total_before),
        "others_busy_pct": 100 * max(0.0, busy - ours_jiffies) / max(1, total_after - total_before),
        "steal_ms": 1000 * steal / tick,
        "loadavg_before": loadavg_before,
        "loadavg_after": Path("/proc/loadavg").read_text().split()[0],
        "load": args.load,
        "load_session": args.load_session,
        "realtime_priority": args.realtime_priority,
        "realtime_active": realtime_granted(args.realtime_priority),
        "plan": asdict(plan),
        "failed_jobs": bench.failed_jobs,
        "notes": NOTES,
        "figures": [
            {"name": f.name, "unit": f.unit, "ours": f.values.get("ours"),
             "peer": f.values.get("peer"), "floor": f.values.get("floor"), "ratio": f.ratio(),
             "samples": f.samples}
            for f in bench.figures
        ],
    }
    if args.json == "-":
        json.dump(doc, sys.stdout, indent=1)
        print()
    else:
        print_table(doc)
    if args.json not in (None, "-"):
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(doc, out, indent=1)
            out.write("\n")
    if bench.failed_jobs:
        # The figures are never judged, but a client that cannot finish a job is a broken
        # benchmark (or a broken client) and must not pass unnoticed.
        print(f"failed jobs: {', '.join(bench.failed_jobs)}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
