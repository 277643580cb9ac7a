"""tavrin-monitor: the view as a function of a snapshot, the rates, the command line, and the
program itself under tmux, watching tavrin-sim as a person would."""

from __future__ import annotations

import dataclasses
import io
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator

import pytest
from rich.console import Console
from rich.style import Style

from recording_file import RecordingFile
from tavrin_monitor import Axis, Gripper, Limits, Link, LinkRates, Rate, Snapshot, render
from tavrin_monitor.cli import parse_arguments
from tavrin_monitor.counter_window import CounterWindow
from tavrin_sim import Simulator
from terminal_pane import TerminalPane

WIDTH, HEIGHT = 100, 40
MOVING_ARM = Path(__file__).parents[1] / "support" / "moving_arm_program.py"


def make_snapshot(**changes: object) -> Snapshot:
    """A connected arm in a session, every value distinct so that each can be found alone."""
    joints = tuple(Axis(q=0.1 * (i + 1), dq=0.01 * (i + 1), tau=1.5 + i, temp_c=30.0 + i)
                   for i in range(6))
    snapshot = Snapshot(
        source="device /dev/ttyACM9", link=Link.CONNECTED, mode=1, seq=4242, joints=joints,
        gripper=Gripper(q=0.3, dq=0.0, tau=0.25, temp_c=27.5, enabled=True),
        status_rate_hz=1000.0, status_age_s=0.001, connects=1,
        rates=LinkRates(frames=Rate(1100.0, 123456), crc_errors=Rate(0.0, 7),
                        resends=Rate(0.0, 8), gaps=Rate(0.0, 9), timeouts=Rate(0.0, 11)))
    return dataclasses.replace(snapshot, **changes)  # type: ignore[arg-type]


def plain_text(snapshot: Snapshot, limits: Limits = Limits()) -> str:
    console = Console(width=WIDTH, file=io.StringIO(), record=True, color_system=None)
    console.print(render(snapshot, limits))
    return console.export_text()


def style_of(snapshot: Snapshot, text: str) -> Style:
    """The style of the one piece of the screen that reads `text` between blanks."""
    console = Console(width=WIDTH, file=io.StringIO(), color_system="truecolor")
    found = []
    for line in console.render_lines(render(snapshot)):
        plain = "".join(segment.text for segment in line)
        for match in re.finditer(rf"(?<!\S){re.escape(text)}(?!\S)", plain):
            offset = 0
            for segment in line:
                if offset <= match.start() < offset + len(segment.text):
                    found.append(segment.style or Style())
                offset += len(segment.text)
    assert len(found) == 1, f"{text!r} found {len(found)} times in\n{plain_text(snapshot)}"
    return found[0]


def is_alarm(style: Style) -> bool:
    return style.bgcolor is not None and style.bgcolor.name == "red"


def is_error(style: Style) -> bool:
    return style.color is not None and style.color.name == "red"


def is_warning(style: Style) -> bool:
    return style.color is not None and style.color.name == "yellow"


def is_plain(style: Style) -> bool:
    return not (is_alarm(style) or is_error(style) or is_warning(style))


def joint_row(pane_text: str, name: str) -> list[str]:
    """The cells of one joint's row: q, dq, tau, temperature (and the gripper's state)."""
    for line in pane_text.splitlines():
        cells = line.strip("│ ").split()
        if cells[:1] == [name]:
            return cells[1:]
    return []


def crc_stats(per_s: float) -> LinkRates:
    return dataclasses.replace(make_snapshot().rates, crc_errors=Rate(per_s, 7))


HOT = tuple(Axis(0.1, 0.0, 0.0, 75.0 if i == 2 else 40.0 + i) for i in range(6))
HIGHLIGHTS = [
    ("emergency stop", dict(mode=3), "EMERGENCY STOP", is_alarm),
    ("homing", dict(mode=2), "homing", is_plain),
    ("lost", dict(link=Link.LOST), "LOST", is_alarm),
    ("waiting", dict(link=Link.WAITING), "WAITING", is_warning),
    ("stale status", dict(status_age_s=0.5), "STALE", is_warning),
    ("stale status age", dict(status_age_s=0.5), "age 0.500 s", is_warning),
    ("fresh status", dict(status_age_s=0.01), "CONNECTED", is_plain),
    ("hot motor", dict(joints=HOT), "75.0 HOT", is_error),
    ("warm motor", dict(joints=HOT), "41.0", is_plain),
    ("CRC errors growing", dict(rates=crc_stats(3.0)), "3.0", is_error),
    ("CRC errors of the past", dict(rates=crc_stats(0.0)), "7", is_plain),
    ("frames flowing", {}, "1100", is_plain),
]


@pytest.mark.parametrize("changes, text, check", [case[1:] for case in HIGHLIGHTS],
                         ids=[case[0] for case in HIGHLIGHTS])
def test_problems_are_highlighted_and_normal_values_are_not(changes, text, check):
    assert check(style_of(make_snapshot(**changes), text))


@pytest.mark.parametrize("label, rate", [("resends", "resends"), ("gaps", "gaps"),
                                          ("time-outs", "timeouts")],
                         ids=["resends", "gaps", "time-outs"])
def test_each_error_rate_above_zero_is_highlighted(label, rate):
    rates = dataclasses.replace(make_snapshot().rates, **{rate: Rate(2.5, 99)})
    snapshot = make_snapshot(rates=rates)
    assert re.search(rf"{label}\s+2\.5\s+99", plain_text(snapshot))
    assert is_error(style_of(snapshot, "2.5"))


def test_a_lost_arm_shows_its_last_values_dimmed():
    snapshot = make_snapshot(link=Link.LOST, detail="reopening /dev/ttyACM9 until it is back")
    assert style_of(snapshot, "+0.400").dim
    assert "reopening /dev/ttyACM9 until it is back" in plain_text(snapshot)
    assert not style_of(make_snapshot(), "+0.400").dim


def test_the_screen_reads_every_value_and_dashes_what_is_not_known():
    unknown = tuple(dataclasses.replace(joint, temp_c=None) for joint in make_snapshot().joints)
    text = plain_text(make_snapshot(joints=unknown))
    assert "device /dev/ttyACM9" in text
    assert re.search(r"link CONNECTED\s+mode enabled\s+seq 4242", text)
    assert re.search(r"status 1000 Hz\s+age 0\.001 s\s+connections 1", text)
    assert joint_row(text, "3") == ["+0.300", "+0.030", "+3.50", "-"]
    assert joint_row(text, "gripper") == ["+0.300", "+0.000", "+0.25", "27.5", "enabled"]
    assert re.search(r"frames\s+1100\s+123456", text)
    assert re.search(r"time-outs\s+0\s+11", text)


def test_nothing_known_yet_is_all_dashes():
    text = plain_text(Snapshot("device /dev/ttyACM9", Link.WAITING,
                               detail="/dev/ttyACM9: No such file or directory"))
    assert re.search(r"link WAITING\s+mode -\s+seq -", text)
    assert "/dev/ttyACM9: No such file or directory" in text
    assert joint_row(text, "1") == ["-", "-", "-", "-"]
    assert re.search(r"CRC errors\s+-\s+-", text)


WINDOW_CASES = [
    ("one sample", [(0.0, 5)], None),
    ("no time between", [(1.0, 5), (1.0, 9)], None),
    ("half a second", [(0.0, 0), (0.5, 500)], 1000.0),
    # 100/s for two seconds, then nothing for a second: only the last second counts.
    ("old growth forgotten", [(t / 10, min(t, 20) * 10) for t in range(31)], 0.0),
    ("steady", [(t / 10, t * 25) for t in range(31)], 250.0),
    # 100 at each whole second, drawn every 0.4 s: the rate spans the newest draw at least a
    # second old (1.2 s), never less, where one burst would count for more than a second.
    ("bursts between draws", [(0.0, 0), (0.4, 0), (0.8, 0), (1.2, 100), (1.6, 100), (2.0, 200),
                              (2.4, 200)], 100 / 1.2),
]


@pytest.mark.parametrize("samples, expected", [case[1:] for case in WINDOW_CASES],
                         ids=[case[0] for case in WINDOW_CASES])
def test_counter_window_rates_cover_the_last_second(samples, expected):
    window = CounterWindow(span_s=1.0)
    for at, total in samples:
        window.add(at, {"frames": total})
    assert window.per_s("frames") == pytest.approx(expected)


@pytest.mark.parametrize("argv, message", [
    ([], "either a device or --recording"),
    (["/dev/ttyACM0", "--recording", "run.tvr"], "either a device or --recording"),
    (["/dev/ttyACM0", "--device", "/dev/ttyACM1"], "once"),
    (["/dev/ttyACM0", "--refresh", "0"], "not a positive number"),
], ids=["nothing", "both", "device twice", "zero refresh"])
def test_command_line_mistakes_end_with_usage(argv, message, capsys):
    with pytest.raises(SystemExit) as ended:
        parse_arguments(argv)
    assert ended.value.code == 2
    assert message in capsys.readouterr().err


def test_device_given_either_way_is_the_same():
    assert parse_arguments(["/dev/ttyACM3"]).device == "/dev/ttyACM3"
    assert parse_arguments(["--device", "/dev/ttyACM3"]).device == "/dev/ttyACM3"


# Following a recording: a file written here record by record, read by the recorder's reader.

MS = 1_000_000


def statuses(end_ns: int, count: int, first_seq: int = 1) -> list[dict[str, object]]:
    """`count` statuses 1 ms apart, the last at `end_ns`, each joint at seq / 1000 rad."""
    rows: list[dict[str, object]] = []
    for i in range(count):
        seq = first_seq + i
        rows.append({"host_ns": end_ns - (count - 1 - i) * MS, "seq": seq, "mode": 1,
                     "q": [seq / 1000 + joint for joint in range(6)], "gripper_q": 0.5,
                     "gripper_temp_c": 31.5, "gripper_enabled": 1})
    return rows


@pytest.fixture
def recording(tmp_path) -> RecordingFile:
    return RecordingFile(tmp_path / "run.tvr")


def follow(recording: RecordingFile):
    from tavrin_monitor.recording_source import RecordingSource

    return RecordingSource(str(recording.path))


def test_recording_source_waits_for_the_header_then_for_a_status(recording):
    source = follow(recording)
    assert source.snapshot().link is Link.WAITING
    assert "header" in source.snapshot().detail
    recording.header()
    assert source.snapshot().detail == "no status recorded yet"
    recording.records("arm_status", statuses(time.monotonic_ns(), 1))
    assert source.snapshot().link is Link.CONNECTED


def test_recording_source_shows_the_newest_status_and_its_rate(recording):
    recording.header()
    now = time.monotonic_ns()
    recording.records("arm_status", statuses(now - 500 * MS, 1500))
    recording.records("arm_status", statuses(now, 500, first_seq=1501))
    recording.records("gripper_status", [{"host_ns": now - i * 10 * MS} for i in range(200)][::-1])
    source = follow(recording)
    snapshot = source.snapshot()
    assert snapshot.link is Link.CONNECTED
    assert snapshot.seq == 2000 and snapshot.mode == 1
    assert [joint.q for joint in snapshot.joints] == pytest.approx([2.0 + j for j in range(6)])
    assert all(joint.temp_c is None for joint in snapshot.joints)
    assert snapshot.gripper == Gripper(0.5, 0.0, 0.0, 31.5, True)
    # The last second of the recording's own clock: 1000 statuses and 100 gripper statuses.
    assert snapshot.status_rate_hz == pytest.approx(1000, rel=0.01)
    assert snapshot.rates.frames.per_s == pytest.approx(1100, rel=0.01)
    assert snapshot.rates.frames.total == 2200
    assert 0 <= snapshot.status_age_s < 1.0


def test_recording_events_become_rates_and_totals(recording):
    recording.header()
    now = time.monotonic_ns()
    recording.records("arm_status", statuses(now - 3000 * MS, 1))
    # Long before the last second: in the totals only.
    recording.event(now - 2000 * MS, "crc_error", 4)
    for kind, value in (("crc_error", 3), ("status_gap", 5), ("resend", 2), ("timeout", 1)):
        recording.event(now - 100 * MS, kind, value)
    recording.records("arm_status", statuses(now, 1, first_seq=9))
    rates = follow(recording).snapshot().rates
    assert (rates.crc_errors, rates.gaps, rates.resends, rates.timeouts) == (
        Rate(3.0, 7), Rate(5.0, 5), Rate(2.0, 2), Rate(1.0, 1))


ENDINGS = [
    ("lost", "lost", "the recording program lost the device"),
    ("disconnected", "disconnected", "the recording program disconnected"),
    ("silence", None, r"nothing recorded for \d+\.\d s"),
]


@pytest.mark.parametrize("event, detail", [case[1:] for case in ENDINGS],
                         ids=[case[0] for case in ENDINGS])
def test_recording_shows_the_arm_lost_and_back_as_its_program_saw_it(recording, event, detail):
    recording.header()
    now = time.monotonic_ns()
    last = now if event else now - 1500 * MS
    recording.event(last - 500 * MS, "connected", 1)
    recording.records("arm_status", statuses(last, 100))
    if event:
        recording.event(now + MS, event)
    source = follow(recording)
    snapshot = source.snapshot()
    assert (snapshot.link, snapshot.connects) == (Link.LOST, 1)
    assert re.fullmatch(detail, snapshot.detail)
    assert snapshot.seq == 100
    if event is None:
        assert snapshot.status_rate_hz == 0.0

    later = time.monotonic_ns() + 2 * MS
    recording.event(later, "connected", 2)
    recording.records("arm_status", statuses(later + MS, 10, first_seq=1))
    snapshot = source.snapshot()
    assert (snapshot.link, snapshot.detail, snapshot.connects) == (Link.CONNECTED, "", 2)
    assert snapshot.seq == 10


# The program as a person runs it: in a terminal, against tavrin-sim.

@pytest.fixture
def pane() -> Iterator[TerminalPane]:
    opened = TerminalPane(WIDTH, HEIGHT)
    yield opened
    opened.close()


def start_monitor(pane: TerminalPane, *arguments: str) -> None:
    """As the installed command would run, from this test's interpreter and import path."""
    path = os.pathsep.join(str(Path(entry).resolve())
                           for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep)
                           if entry)
    pane.start([sys.executable, "-m", "tavrin_monitor", *arguments],
               {"PYTHONPATH": path, "COLUMNS": str(WIDTH), "LINES": str(HEIGHT)})


def seq(text: str) -> int | None:
    found = re.search(r"seq (\d+)", text)
    return int(found.group(1)) if found else None


def status_rate(text: str) -> int | None:
    found = re.search(r"status (\d+) Hz", text)
    return int(found.group(1)) if found else None


def test_device_view_follows_the_arm_through_a_loss_and_back(pane, tmp_path):
    with Simulator(link=tmp_path / "arm.tty") as sim:
        start_monitor(pane, sim.device)
        pane.wait_for_text(r"link CONNECTED\s+mode idle")
        first = pane.wait_for(seq, "a seq")
        pane.wait_for(lambda text: (seq(text) or 0) > first, "a later seq")
        pane.wait_for(lambda text: 500 <= (status_rate(text) or 0) <= 1500,
                      "a status rate near the simulator's 1000 Hz")
        # The simulator's motors stand at 25 °C until they work.
        pane.wait_for(lambda text: joint_row(text, "1")[3:4] == ["25.0"],
                      "joint 1's temperature")
        pane.wait_for_text(r"frames\s+\d{3,}\s+\d+")

        sim.kill()
        pane.wait_for_text(r"link LOST")
        assert "reopening" in pane.text()
        sim.restart()
        pane.wait_for_text(r"link CONNECTED.*\n.*connections 2")

        pane.send_keys("C-c")
        assert pane.wait_for_exit() == 0


def test_device_view_waits_for_a_device_that_is_not_there_yet(pane, tmp_path):
    device = tmp_path / "arm.tty"
    start_monitor(pane, str(device))
    pane.wait_for_text(r"link WAITING")
    # The view wraps a long message inside its border, even within the path, so compare with
    # the border and all white space taken out.
    reason = "".join(f"{device}: No such file or directory".split())
    pane.wait_for(lambda text: reason in "".join(text.replace("│", "").split()), repr(reason))
    with Simulator(link=device) as sim:
        pane.wait_for_text(r"link CONNECTED")
        pane.wait_for(lambda text: joint_row(text, "1")[3:4] == ["25.0"], "joint 1's temperature")
        pane.signal(signal.SIGTERM)
        assert pane.wait_for_exit() == 0
        counters = sim.stop()
    # It only watched: no session, no command, nothing but the motor feedback it reads.
    assert {name for name in counters if name.startswith("received_")} == {
        "received_GetMotorFeedback"}


def test_recording_view_follows_a_control_program_that_moves_the_arm(pane, tmp_path):
    recording = tmp_path / "run.tvr"
    with Simulator(link=tmp_path / "arm.tty") as sim:
        program = subprocess.Popen([sys.executable, str(MOVING_ARM), sim.device, str(recording)])
        try:
            start_monitor(pane, "--recording", str(recording))
            pane.wait_for_text(r"link CONNECTED\s+mode enabled")
            first = pane.wait_for(lambda text: joint_row(text, "1")[:1], "joint 1's position")
            pane.wait_for(lambda text: joint_row(text, "1")[:1] not in ([], first),
                          "joint 1 moving")
            pane.wait_for(lambda text: 500 <= (status_rate(text) or 0) <= 1500,
                          "a status rate near the simulator's 1000 Hz")

            sim.kill()
            pane.wait_for_text(r"link LOST.*\n.*\n.*the recording program lost the device")
            sim.restart()
            # The recording began after the first connection; the event of the second counts.
            pane.wait_for_text(r"link CONNECTED.*\n.*connections 2")

            program.send_signal(signal.SIGTERM)
            assert program.wait(timeout=20) == 0
            pane.wait_for_text(r"link LOST.*\n.*\n.*the recording program disconnected")
            pane.send_keys("C-c")
            assert pane.wait_for_exit() == 0
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


def test_device_view_refuses_a_device_a_control_program_holds(pane, tmp_path):
    recording = tmp_path / "run.tvr"
    with Simulator(link=tmp_path / "arm.tty") as sim:
        program = subprocess.Popen([sys.executable, str(MOVING_ARM), sim.device, str(recording)])
        try:
            # The program records once it has connected.
            deadline = time.monotonic() + 20
            while not (recording.exists() and recording.stat().st_size > 0):
                assert program.poll() is None and time.monotonic() < deadline
                time.sleep(0.05)
            start_monitor(pane, sim.device)
            assert pane.wait_for_exit() == 1
            said = "".join(pane.text().split())
            for words in (f"{sim.device}: Device or resource busy (held by pid {program.pid} (",
                          "another program has the arm",
                          "tavrin-monitor --recording run.tvr"):
                assert "".join(words.split()) in said, pane.text()
            # The program carries on, its session and its recording whole.
            assert program.poll() is None
            program.send_signal(signal.SIGTERM)
            assert program.wait(timeout=20) == 0
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


LOSS_ROW_CASES = [("emergency_stops_lost", "E-stops lost"), ("chunks_dropped", "rx dropped"),
                  ("write_errors", "write lost"), ("stale_setpoints", "stale cmds")]


@pytest.mark.parametrize("rate, label", LOSS_ROW_CASES, ids=[row for row, _ in LOSS_ROW_CASES])
def test_every_loss_of_the_link_has_a_row_highlighted_while_it_grows(rate, label):
    rates = dataclasses.replace(make_snapshot().rates, **{rate: Rate(2.5, 99)})
    snapshot = make_snapshot(rates=rates)
    assert re.search(rf"{label}\s+2\.5\s+99", plain_text(snapshot))
    assert is_error(style_of(snapshot, "2.5"))


def test_the_rows_of_losses_show_every_loss_counter_of_the_vocabulary():
    from tavrin_monitor.device_source import shown_totals
    from tavrin_monitor.snapshot import LOSS_ROWS
    from tavrin_vocabulary.losses import LOSS_COUNTERS

    shown = [name for _, counters in LOSS_ROWS.values() for name in counters]
    assert sorted(shown) == sorted(LOSS_COUNTERS)
    stats = {name: 0 for name in LOSS_COUNTERS} | {
        "arm_status_received": 5, "frames_received": 9, "emergency_stops_lost": 2,
        "header_crc_errors": 1, "frame_crc_errors": 3}
    totals = shown_totals(stats)
    assert (totals["emergency_stops_lost"], totals["crc_errors"], totals["frames"]) == (2, 4, 9)
