"""The screen, as a pure function of a snapshot: the same data always draws the same.

The screen is one styled text in a panel, laid out in fixed columns here rather than with
rich's tables, whose measuring made each draw cost several times as much."""

from __future__ import annotations

from dataclasses import dataclass

from rich import box
from rich.console import RenderableType
from rich.panel import Panel
from rich.text import Text

from tavrin_monitor.snapshot import JOINT_COUNT, LOSS_ROWS, Axis, Link, Rate, Snapshot
from tavrin_vocabulary.modes import ArmMode, mode_name

ALARM = "bold white on red"
WARNING = "bold yellow"
ERROR = "bold red"
# How each mode looks; the emergency stop shouts.
_MODE_STYLES: dict[int, str] = {ArmMode.IDLE: "", ArmMode.ENABLED: "green",
                                 ArmMode.HOMING: "cyan", ArmMode.EMERGENCY_STOP: ALARM}
_LINKS = {Link.CONNECTED: ("CONNECTED", "bold green"), Link.WAITING: ("WAITING", WARNING),
          Link.LOST: ("LOST", ALARM)}
# Widths of the columns: the summary's, then the joints' (name, q, dq, tau, temperature).
_SUMMARY = (17, 24)
_AXIS = (8, 9, 10, 10, 10)
_RATES = (12, 8, 12)


@dataclass(frozen=True)
class Limits:
    """Where a value starts to be shown as a problem."""

    stale_after_s: float = 0.25  # status older than this, on a link still up
    hot_c: float = 70.0  # motor temperature


def render(snapshot: Snapshot, limits: Limits = Limits()) -> RenderableType:
    lines = [*_summary(snapshot, limits), Text(), *_axes(snapshot, limits), Text(),
             *_link_rates(snapshot)]
    return Panel(Text("\n").join(lines), title=f"tavrin-monitor · {snapshot.source}",
                 title_align="left", subtitle="Ctrl-C quits", subtitle_align="right",
                 box=box.ROUNDED, expand=False)


def is_stale(snapshot: Snapshot, limits: Limits) -> bool:
    return (snapshot.link is Link.CONNECTED and snapshot.status_age_s is not None
            and snapshot.status_age_s > limits.stale_after_s)


def _summary(snapshot: Snapshot, limits: Limits) -> list[Text]:
    stale = is_stale(snapshot, limits)
    link, link_style = ("STALE", WARNING) if stale else _LINKS[snapshot.link]
    mode, mode_style = ("-", "") if snapshot.mode is None else _mode(snapshot.mode)
    first = _line([("link ", ""), (link, link_style)], [("mode ", ""), (mode, mode_style)],
                  [(f"seq {_or_dash(snapshot.seq)}", "")])
    rate = "-" if snapshot.status_rate_hz is None else f"{snapshot.status_rate_hz:.0f} Hz"
    age = "-" if snapshot.status_age_s is None else f"{snapshot.status_age_s:.3f} s"
    second = _line([(f"status {rate}", "")], [(f"age {age}", WARNING if stale else "")],
                   [(f"connections {_or_dash(snapshot.connects)}", "")])
    if not snapshot.detail:
        return [first, second]
    troubled = snapshot.link is not Link.CONNECTED
    return [first, second, Text(snapshot.detail, style=WARNING if troubled else "")]


def _mode(mode: int) -> tuple[str, str]:
    if mode not in _MODE_STYLES:
        return mode_name(mode), WARNING
    name = mode_name(mode)
    return (name.upper() if mode == ArmMode.EMERGENCY_STOP else name), _MODE_STYLES[mode]


def _line(*columns: list[tuple[str, str]]) -> Text:
    """Columns of styled pieces, each but the last padded to its summary width."""
    line = Text()
    for index, pieces in enumerate(columns):
        for text, style in pieces:
            line.append(text, style)
        if index < len(_SUMMARY):
            line.append(" " * max(_SUMMARY[index] - sum(len(text) for text, _ in pieces), 1))
    return line


def _cell(line: Text, text: str, width: int, style: str = "", right: bool = True) -> None:
    padding = " " * max(width - len(text), 1 if right else 0)
    if right:
        line.append(padding)
        line.append(text, style)
    else:
        line.append(text, style)
        line.append(padding)


def _axes(snapshot: Snapshot, limits: Limits) -> list[Text]:
    heading = Text(style="bold")
    for index, title in enumerate(("joint", "q rad", "dq rad/s", "tau N·m", "temp °C")):
        _cell(heading, title, _AXIS[index], right=index > 0)
    lines = [heading, Text("─" * (sum(_AXIS) + len("  disabled")))]
    # What a lost link shows is the last that came, and looks it.
    dim = "dim" if snapshot.link is Link.LOST else ""
    for index in range(JOINT_COUNT):
        axis = snapshot.joints[index] if index < len(snapshot.joints) else None
        lines.append(_axis_line(str(index + 1), axis, limits, dim))
    gripper = snapshot.gripper
    line = _axis_line("gripper", gripper, limits, dim)
    if gripper is not None:
        line.append("  " + ("enabled" if gripper.enabled else "disabled"), dim)
    lines.append(line)
    return lines


def _axis_line(name: str, axis: Axis | None, limits: Limits, dim: str) -> Text:
    line = Text(style=dim)
    _cell(line, name, _AXIS[0], right=False)
    if axis is None:
        for width in _AXIS[1:]:
            _cell(line, "-", width)
        return line
    _cell(line, f"{axis.q:+.3f}", _AXIS[1])
    _cell(line, f"{axis.dq:+.3f}", _AXIS[2])
    _cell(line, f"{axis.tau:+.2f}", _AXIS[3])
    if axis.temp_c is None:
        _cell(line, "-", _AXIS[4])
    elif axis.temp_c >= limits.hot_c:
        _cell(line, f"{axis.temp_c:.1f} HOT", _AXIS[4], ERROR)
    else:
        _cell(line, f"{axis.temp_c:.1f}", _AXIS[4])
    return line


def _link_rates(snapshot: Snapshot) -> list[Text]:
    heading = Text(style="bold")
    for index, title in enumerate(("link", "per s", "total")):
        _cell(heading, title, _RATES[index], right=index > 0)
    lines = [heading, Text("─" * sum(_RATES))]
    rates = snapshot.rates
    lines.append(_rate_line("frames", rates.frames, trouble=False))
    for name, (label, _) in LOSS_ROWS.items():
        lines.append(_rate_line(label, getattr(rates, name), trouble=True))
    return lines


def _rate_line(label: str, rate: Rate, trouble: bool) -> Text:
    """`trouble`: any growth is a problem, and shown as one."""
    line = Text()
    _cell(line, label, _RATES[0], right=False)
    growing = trouble and rate.per_s is not None and rate.per_s > 0
    _cell(line, "-" if rate.per_s is None else _number(rate.per_s), _RATES[1],
          ERROR if growing else "")
    _cell(line, _or_dash(rate.total), _RATES[2])
    return line


def _number(value: float) -> str:
    return f"{value:.0f}" if value >= 10 or value == 0 else f"{value:.1f}"


def _or_dash(value: int | None) -> str:
    return "-" if value is None else str(value)
