"""The screen, as a pure function of a snapshot: the same data always draws the same."""

from __future__ import annotations

from dataclasses import dataclass

from rich import box
from rich.console import Group, RenderableType
from rich.panel import Panel
from rich.table import Table
from rich.text import Text

from tavrin_monitor.snapshot import JOINT_COUNT, Axis, Link, Rate, Snapshot

EMERGENCY_STOP = 3
_MODES = {0: ("idle", ""), 1: ("enabled", "green"), 2: ("homing", "cyan"),
          EMERGENCY_STOP: ("EMERGENCY STOP", "bold white on red")}
ALARM = "bold white on red"
WARNING = "bold yellow"
ERROR = "bold red"


@dataclass(frozen=True)
class Limits:
    """Where a value starts to be shown as a problem."""

    stale_after_s: float = 0.25  # status older than this, on a link still up
    hot_c: float = 70.0  # motor temperature


def render(snapshot: Snapshot, limits: Limits = Limits()) -> RenderableType:
    body = Group(_summary(snapshot, limits), Text(""), _axes(snapshot, limits), Text(""),
                 _link_rates(snapshot))
    return Panel(body, title=f"tavrin-monitor · {snapshot.source}", title_align="left",
                 subtitle="Ctrl-C quits", subtitle_align="right", box=box.ROUNDED,
                 expand=False)


def is_stale(snapshot: Snapshot, limits: Limits) -> bool:
    return (snapshot.link is Link.CONNECTED and snapshot.status_age_s is not None
            and snapshot.status_age_s > limits.stale_after_s)


def _summary(snapshot: Snapshot, limits: Limits) -> RenderableType:
    grid = Table.grid(padding=(0, 3))
    grid.add_column()
    grid.add_column()
    grid.add_column()
    link = {Link.CONNECTED: Text("CONNECTED", style="bold green"),
            Link.WAITING: Text("WAITING", style=WARNING),
            Link.LOST: Text("LOST", style=ALARM)}[snapshot.link]
    if is_stale(snapshot, limits):
        link = Text("STALE", style=WARNING)
    grid.add_row(Text.assemble("link ", link), Text.assemble("mode ", _mode(snapshot.mode)),
                 Text(f"seq {_or_dash(snapshot.seq)}"))
    age = "-" if snapshot.status_age_s is None else f"{snapshot.status_age_s:.3f} s"
    rate = "-" if snapshot.status_rate_hz is None else f"{snapshot.status_rate_hz:.0f} Hz"
    grid.add_row(Text(f"status {rate}"),
                 Text(f"age {age}", style=WARNING if is_stale(snapshot, limits) else ""),
                 Text(f"connections {_or_dash(snapshot.connects)}"))
    if snapshot.detail:
        return Group(grid, Text(snapshot.detail, style=WARNING if snapshot.link is not
                                Link.CONNECTED else ""))
    return grid


def _mode(mode: int | None) -> Text:
    if mode is None:
        return Text("-")
    name, style = _MODES.get(mode, (f"unknown ({mode})", WARNING))
    return Text(name, style=style)


def _axes(snapshot: Snapshot, limits: Limits) -> RenderableType:
    table = Table(box=box.SIMPLE_HEAD, pad_edge=False, show_edge=False)
    table.add_column("joint")
    for heading in ("q rad", "dq rad/s", "tau N·m", "temp °C"):
        table.add_column(heading, justify="right")
    table.add_column("")
    # What a lost link shows is the last that came, and looks it.
    dim = "dim" if snapshot.link is Link.LOST else ""
    for index in range(JOINT_COUNT):
        axis = snapshot.joints[index] if index < len(snapshot.joints) else None
        table.add_row(str(index + 1), *_axis_cells(axis, limits), "", style=dim)
    gripper = snapshot.gripper
    table.add_row("gripper", *_axis_cells(gripper, limits),
                  "" if gripper is None else ("enabled" if gripper.enabled else "disabled"),
                  style=dim)
    return table


def _axis_cells(axis: Axis | None, limits: Limits) -> tuple[Text, ...]:
    if axis is None:
        return tuple(Text("-") for _ in range(4))
    if axis.temp_c is None:
        temperature = Text("-")
    elif axis.temp_c >= limits.hot_c:
        temperature = Text(f"{axis.temp_c:.1f} HOT", style=ERROR)
    else:
        temperature = Text(f"{axis.temp_c:.1f}")
    return Text(f"{axis.q:+.3f}"), Text(f"{axis.dq:+.3f}"), Text(f"{axis.tau:+.2f}"), temperature


def _link_rates(snapshot: Snapshot) -> RenderableType:
    table = Table(box=box.SIMPLE_HEAD, pad_edge=False, show_edge=False)
    table.add_column("link")
    table.add_column("per s", justify="right")
    table.add_column("total", justify="right")
    rates = snapshot.rates
    table.add_row("frames", *_rate_cells(rates.frames, trouble=False))
    for label, rate in (("CRC errors", rates.crc_errors), ("resends", rates.resends),
                        ("gaps", rates.gaps), ("time-outs", rates.timeouts)):
        table.add_row(label, *_rate_cells(rate, trouble=True))
    return table


def _rate_cells(rate: Rate, trouble: bool) -> tuple[Text, Text]:
    """`trouble`: any growth is a problem, and shown as one."""
    per_s = "-" if rate.per_s is None else _number(rate.per_s)
    growing = trouble and rate.per_s is not None and rate.per_s > 0
    return Text(per_s, style=ERROR if growing else ""), Text(_or_dash(rate.total))


def _number(value: float) -> str:
    return f"{value:.0f}" if value >= 10 or value == 0 else f"{value:.1f}"


def _or_dash(value: int | None) -> str:
    return "-" if value is None else str(value)
