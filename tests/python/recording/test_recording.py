"""The flight recorder against tavrin-sim: what a recording holds, reading it back (whole, cut
short, as it grows), its MCAP export, the black box and replay."""

from __future__ import annotations

import json
import math
import os
import random
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import tavrin_recording
import tavrin_usb
from conftest import wait_until
from controller import DEADLINE
from recording_file import RecordingFile
from tavrin_sim import Simulator
from tavrin_recording import enum_labels
from tavrin_recording.replay import RAMP_RATE_HZ
from tavrin_vocabulary.connecting import wait_for_telemetry

ZEROS = np.zeros(6, dtype=np.float32)
KP = np.full(6, 5.0, dtype=np.float32)
KD = np.full(6, 0.5, dtype=np.float32)
KINDS = ["arm_status", "gripper_status", "commands", "requests", "events"]


def connected_arm(sim) -> tavrin_usb.Arm:
    config = tavrin_usb.Config()
    config.device = str(sim.link)
    return tavrin_usb.Arm(config)


def stream_mit(arm: tavrin_usb.Arm, seconds: float, hz: float = 1000.0) -> int:
    """MIT set-points on a clock-paced loop; q moves so that each command differs."""
    sent = 0
    loop = arm.control_loop(hz=hz, sync="clock")
    end = time.monotonic() + seconds
    for _ in loop:
        q = np.full(6, 0.05 * np.sin(sent / 100.0), dtype=np.float32)
        arm.send_mit_command(q, ZEROS, ZEROS, KP, KD)
        sent += 1
        if time.monotonic() >= end:
            break
    return sent


def end_session(arm: tavrin_usb.Arm) -> None:
    """Stops the session as a program does before it stops recording. A set-point the worker
    had yet to take goes out in the cycle that sends the request, so it is in the recording;
    left in the slot at a disconnect it would wait for the next connection."""
    arm.stop_session(timeout=3.0)


def event_total(recording, label: str) -> int:
    kinds = {name: value for value, name in recording.labels("events.kind").items()}
    events = recording["events"]
    return int(events["value"][events["kind"] == kinds[label]].sum())


def fate_count(recording, label: str) -> int:
    fates = {name: value for value, name in recording.labels("commands.fate").items()}
    return int((recording["commands"]["fate"] == fates[label]).sum())


@pytest.fixture(scope="module")
def lossy_run(tmp_path_factory):
    """A recording of a whole connection (connect to disconnect) against a simulator that loses
    and corrupts frames: a session, 3 s of 1 kHz MIT set-points and motor-feedback requests."""
    directory = tmp_path_factory.mktemp("lossy")
    sim = Simulator(link=directory / "arm.tty", drop=0.01, corrupt=0.0002)
    try:
        arm = connected_arm(sim)
        path = directory / "run.tvr"
        assert arm.start_recording(path)
        assert arm.connect()
        assert wait_for_telemetry(arm, DEADLINE)
        assert arm.start_session(timeout=0.5)
        feedback_thread = threading.Thread(
            # Longer than every attempt together, so that each request settles before the end.
            target=lambda: [arm.get_motor_feedback(timeout=3.0) for _ in range(10)])
        feedback_thread.start()
        sent = stream_mit(arm, 3.0)
        feedback_thread.join()
        end_session(arm)
        arm.disconnect()
        arm.stop_recording()
        yield {"path": path, "stats": arm.link_stats(), "recording_stats": arm.recording_stats(),
               "sent": sent, "requests": 12}
    finally:
        sim.close()


def test_a_recording_counts_what_the_link_statistics_count(lossy_run):
    recording = tavrin_recording.load_recording(lossy_run["path"])
    stats = lossy_run["stats"]
    assert list(recording) == KINDS
    assert stats["arm_status_gaps"] > 0, "the simulator lost no status: nothing to compare"
    assert len(recording["arm_status"]) == stats["arm_status_received"]
    assert event_total(recording, "status_gap") == stats["arm_status_gaps"]
    assert event_total(recording, "crc_error") == (stats["header_crc_errors"]
                                                   + stats["frame_crc_errors"])
    assert event_total(recording, "resend") == stats["resends"]
    assert event_total(recording, "connected") == stats["connects"] == 1
    # Every frame the device took is a streamed command, a request attempt or an
    # acknowledgement of the controller's.
    assert fate_count(recording, "written") == (
        stats["frames_written"] - stats["requests_sent"] - stats["resends"]
        - stats["controller_requests_acked"])
    assert fate_count(recording, "superseded") == stats["setpoints_superseded"]
    assert len(recording["commands"]) == lossy_run["sent"]
    assert len(recording["requests"]) == lossy_run["requests"]
    assert lossy_run["recording_stats"]["records_dropped"] == 0


def test_each_record_keeps_what_was_received_and_sent(lossy_run):
    recording = tavrin_recording.load_recording(lossy_run["path"])
    status = recording["arm_status"]
    # seq only grows (gaps aside) and host times are this machine's monotonic clock.
    assert np.all(np.diff(status["seq"].astype(np.int64)) > 0)
    assert np.all(np.diff(status["host_ns"]) >= 0)
    assert status["host_ns"][-1] <= time.monotonic_ns()
    commands = recording["commands"]
    types = recording.labels("commands.type")
    assert {types[t] for t in np.unique(commands["type"])} == {"mit"}
    assert np.allclose(commands["kp"], KP) and np.allclose(commands["kd"], KD)
    # The streamed seq counts every call: the recording has each call once.
    assert np.array_equal(np.diff(np.sort(commands["seq"].astype(np.int64))),
                          np.ones(len(commands) - 1))
    requests = recording["requests"]
    names = recording.labels("requests.type")
    outcomes = recording.labels("requests.outcome")
    assert sorted(names[t] for t in requests["type"]) == (["GetMotorFeedback"] * 10
                                                         + ["UsbSessionStart", "UsbSessionStop"])
    assert np.all(requests["attempts"] >= 1)
    assert np.all(requests["answer_ns"] >= requests["host_ns"])
    assert outcomes[int(requests["outcome"][requests["type"] == 0x620F][0])] == "success"


def test_a_recording_cut_anywhere_loads_up_to_its_last_whole_record(lossy_run, tmp_path):
    data = lossy_run["path"].read_bytes()
    full = tavrin_recording.load_recording(lossy_run["path"])
    header_end = 12 + int.from_bytes(data[8:12], "little")
    rng = random.Random(7)
    offsets = sorted({*range(0, header_end + 600), *rng.sample(range(len(data)), 300),
                      len(data)})
    cut = tmp_path / "cut.tvr"
    previous = dict.fromkeys(KINDS, 0)
    for offset in offsets:
        cut.write_bytes(data[:offset])
        recording = tavrin_recording.load_recording(cut)
        if offset < header_end:
            assert recording == {}
            continue
        counts = {kind: len(recording[kind]) for kind in KINDS}
        assert all(counts[k] >= previous[k] for k in KINDS), offset
        for kind in KINDS:
            assert np.array_equal(recording[kind], full[kind][:counts[kind]]), (offset, kind)
        previous = counts
    assert previous == {kind: len(full[kind]) for kind in KINDS}


def test_a_file_that_is_no_recording_is_refused(tmp_path):
    other = tmp_path / "other.tvr"
    other.write_bytes(b"PNG\x00" * 10)
    with pytest.raises(tavrin_recording.NotARecording):
        tavrin_recording.load_recording(other)
    with pytest.raises(FileNotFoundError):
        tavrin_recording.load_recording(tmp_path / "missing.tvr")


def test_the_module_loads_recordings_through_the_package(lossy_run):
    through_module = tavrin_usb.load_recording(lossy_run["path"])
    direct = tavrin_recording.load_recording(lossy_run["path"])
    assert list(through_module) == list(direct)
    assert all(np.array_equal(through_module[k], direct[k]) for k in direct)


def test_the_export_opens_in_the_mcap_reader_with_every_record(lossy_run, tmp_path):
    reader = pytest.importorskip("mcap.reader")
    out = tmp_path / "run.mcap"
    counts = tavrin_recording.export_mcap(lossy_run["path"], out)
    recording = tavrin_recording.load_recording(lossy_run["path"])
    assert counts == {kind: len(recording[kind]) for kind in KINDS}
    seen = dict.fromkeys(KINDS, 0)
    first_command = None
    with open(out, "rb") as stream:
        for schema, channel, message in reader.make_reader(stream).iter_messages():
            kind = channel.topic.lstrip("/")
            seen[kind] += 1
            assert schema.encoding == "jsonschema" and channel.message_encoding == "json"
            if kind == "commands" and first_command is None:
                first_command = message
    assert seen == counts
    assert b'"fate": "written"' in first_command.data and b'"type": "mit"' in first_command.data


def test_the_console_script_tells_what_a_recording_holds_and_exports_it(lossy_run, tmp_path):
    pytest.importorskip("mcap")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    info = subprocess.run([sys.executable, "-m", "tavrin_recording", "info",
                           str(lossy_run["path"])], capture_output=True, text=True, env=env,
                          timeout=60)
    assert info.returncode == 0, info.stderr
    arm_status = len(tavrin_recording.load_recording(lossy_run["path"])["arm_status"])
    assert f"arm_status: {arm_status}" in info.stdout
    out = tmp_path / "cli.mcap"
    export = subprocess.run([sys.executable, "-m", "tavrin_recording", "export",
                             str(lossy_run["path"]), str(out)], capture_output=True, text=True,
                            env=env, timeout=120)
    assert export.returncode == 0, export.stderr
    assert out.stat().st_size > 0 and f"/arm_status {arm_status}" in export.stdout
    missing = subprocess.run([sys.executable, "-m", "tavrin_recording", "info",
                              str(tmp_path / "none.tvr")], capture_output=True, text=True,
                             env=env, timeout=60)
    assert missing.returncode == 1 and "none.tvr" in missing.stderr


def test_a_tail_reads_a_recording_as_it_grows(simulator, tmp_path):
    sim = simulator()
    arm = connected_arm(sim)
    path = tmp_path / "growing.tvr"
    tail = tavrin_recording.RecordingTail(path)
    assert tail.poll() == {} and tail.schema is None
    assert arm.start_recording(path)
    assert arm.connect()
    pieces = []
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
        pieces.append(tail.poll())
        time.sleep(0.01)
    arm.disconnect()
    arm.stop_recording()
    pieces.append(tail.poll())
    assert tail.schema is not None and tail.schema["version"] == 1
    grown = [p for p in pieces if p and len(p["arm_status"]) > 0]
    assert len(grown) > 10, "the tail saw the file grow only a few times"
    whole = tavrin_recording.load_recording(path)
    for kind in KINDS:
        followed = np.concatenate([p[kind] for p in pieces if p])
        assert np.array_equal(followed, whole[kind]), kind
    assert all(len(v) == 0 for v in tail.poll().values())


@pytest.mark.parametrize("longer", [False, True], ids=["shorter", "longer"])
def test_a_tail_starts_again_when_a_new_recording_replaces_the_file(simulator, tmp_path, longer):
    sim = simulator()
    arm = connected_arm(sim)
    path = tmp_path / "again.tvr"
    assert arm.connect()
    assert arm.start_recording(path)
    wait_until(lambda: arm.recording_stats()["records_written"] > 200)
    arm.stop_recording()
    tail = tavrin_recording.RecordingTail(path)
    first = tail.poll()["arm_status"]
    first_size = path.stat().st_size
    # The new recording is read whole whether it is still shorter than the first or has
    # already grown past where the tail stopped.
    written = arm.recording_stats()["records_written"]
    assert arm.start_recording(path)
    wait_until(lambda: arm.recording_stats()["records_written"] > written + (800 if longer else 20))
    arm.stop_recording()
    arm.disconnect()
    again = tavrin_recording.load_recording(path)
    assert (path.stat().st_size > first_size) == longer
    second = tail.poll()["arm_status"]
    assert np.array_equal(second, again["arm_status"])
    assert second["host_ns"][0] > first["host_ns"][-1]


def test_a_path_that_cannot_be_opened_fails_cleanly(simulator, tmp_path):
    sim = simulator()
    arm = connected_arm(sim)
    assert arm.connect()
    assert not arm.start_recording(tmp_path / "no" / "such" / "dir.tvr")
    stats = arm.recording_stats()
    assert not stats["recording"] and "No such file" in stats["error"]
    assert not arm.start_recording("/dev/full")
    assert "space" in arm.recording_stats()["error"]
    arm.stop_recording()  # nothing to stop
    assert arm.start_recording(tmp_path / "fine.tvr")
    assert arm.recording_stats()["error"] == ""
    arm.stop_recording()
    arm.disconnect()


def test_a_stalled_disk_drops_records_and_never_holds_up_the_arm(simulator, tmp_path):
    sim = simulator()
    arm = connected_arm(sim)
    fifo = tmp_path / "stalled.tvr"
    os.mkfifo(fifo)
    # A reader that opens the pipe and then reads nothing: the writer thread blocks once the
    # pipe is full, as on a disk that stopped taking data.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert arm.connect()
        assert arm.start_recording(fifo)
        before = arm.link_stats()["arm_status_received"]
        # Set-points as well as statuses, so that the recorder's buffer fills sooner.
        wait_until(lambda: arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
                   or arm.recording_stats()["records_dropped"] > 1000, deadline=30.0)
        # Meanwhile the arm took in every status and the streaming calls returned at once.
        started = time.monotonic()
        for _ in range(200):
            arm.send_mit_command(ZEROS, ZEROS, ZEROS, KP, KD)
        assert time.monotonic() - started < 1.0
        assert arm.link_stats()["arm_status_received"] - before > 3000
        assert arm.is_connected()
        drained = threading.Event()

        def drain() -> None:
            os.set_blocking(reader, True)
            while os.read(reader, 1 << 16):
                pass
            drained.set()

        threading.Thread(target=drain, daemon=True).start()
        arm.stop_recording()
        assert drained.wait(10)
        assert not arm.recording_stats()["recording"]
    finally:
        arm.disconnect()
        os.close(reader)


def test_the_black_box_keeps_the_last_seconds(simulator, tmp_path):
    sim = simulator()
    arm = connected_arm(sim)
    assert not arm.dump_black_box(tmp_path / "off.tvr")
    # A recording alongside holds every status the arm took in, to hold the box against: how
    # many a simulator on a busy machine sends in half a second is no fixed number.
    assert arm.start_recording(tmp_path / "all.tvr")
    assert arm.connect()
    assert arm.start_black_box(seconds=0.5)
    wait_until(lambda: arm.is_connected(), deadline=30)
    stream_mit(arm, 1.5)
    following = tavrin_recording.RecordingTail(tmp_path / "all.tvr")
    followed: list[np.ndarray] = []
    last = np.full(6, 0.25, dtype=np.float32)
    arm.send_mit_command(last, ZEROS, ZEROS, KP, KD)
    arm.emergency_stop()

    def both_recorded() -> bool:
        commands = following.poll().get("commands")
        if commands is not None and len(commands):
            followed.append(commands)
        if not followed:
            return False
        assert following.schema is not None
        types = {name: value for value, name in
                 enum_labels(following.schema, "commands.type").items()}
        seen = np.concatenate(followed)
        return bool((seen["type"] == types["emergency_stop"]).any()
                    and (seen["q"] == last).all(axis=1).any())

    # Dumped as soon as the recording alongside holds both (the writer hands each record to
    # the box and the file in one round): a simulator starved of the processor may take longer
    # than the window to report the stop, and statuses alone would then fill the box.
    wait_until(both_recorded, deadline=30)
    path = tmp_path / "box.tvr"
    assert arm.dump_black_box(path)
    held = arm.recording_stats()["black_box_records"]
    arm.stop_recording()
    box = tavrin_recording.load_recording(path)
    assert held >= sum(len(records) for records in box.values())
    newest = max(int(records["host_ns"].max()) for records in box.values() if len(records))
    statuses = box["arm_status"]
    assert len(statuses) > 0
    assert (newest - statuses["host_ns"].min()) / 1e9 <= 0.5
    # The box holds the statuses of the window, each once and in order, and the one before its
    # first was rightly left out: older than the window.
    every = tavrin_recording.load_recording(tmp_path / "all.tvr")["arm_status"]
    first = int(np.searchsorted(every["host_ns"], statuses["host_ns"][0]))
    assert first > 0
    assert np.array_equal(every[first:first + len(statuses)], statuses)
    assert every["host_ns"][first - 1] < newest - 0.5e9
    types = {name: value for value, name in box.labels("commands.type").items()}
    commands = box["commands"][np.argsort(box["commands"]["host_ns"], kind="stable")]
    # The stop comes last, or just before the set-point if the two waited for the worker
    # together: a stop overtakes what was asked for before it.
    assert sorted(commands["type"][-2:]) == sorted([types["mit"], types["emergency_stop"]])
    assert np.allclose(commands[commands["type"] == types["mit"]]["q"][-1], last)
    arm.stop_black_box()
    assert arm.recording_stats()["black_box_records"] == 0
    assert not arm.dump_black_box(path)
    arm.disconnect()


def test_the_black_box_and_a_recording_run_side_by_side(simulator, tmp_path):
    sim = simulator()
    arm = connected_arm(sim)
    assert arm.connect()
    assert arm.start_black_box(seconds=10)
    assert arm.start_recording(tmp_path / "file.tvr")
    wait_until(lambda: arm.recording_stats()["records_written"] > 300)
    arm.stop_recording()
    written = arm.recording_stats()["records_written"]
    assert arm.recording_stats()["black_box"]
    wait_until(lambda: arm.recording_stats()["black_box_records"] > written + 300)
    assert arm.recording_stats()["records_written"] == written
    assert arm.dump_black_box(tmp_path / "box.tvr")
    box = tavrin_recording.load_recording(tmp_path / "box.tvr")
    file = tavrin_recording.load_recording(tmp_path / "file.tvr")
    # The box began before the file and went on after it.
    assert len(box["arm_status"]) > len(file["arm_status"])
    assert box["arm_status"]["host_ns"][-1] > file["arm_status"]["host_ns"][-1]
    arm.disconnect()


def test_a_replay_sends_the_written_commands_with_their_timing(simulator, tmp_path):
    original_path = tmp_path / "original.tvr"
    first = connected_arm(simulator())
    assert first.connect()
    assert first.start_session(timeout=0.5)
    assert first.start_recording(original_path)
    stream_mit(first, 1.5, hz=500)
    end_session(first)
    first.stop_recording()
    first.disconnect()

    replayed_path = tmp_path / "replayed.tvr"
    second = connected_arm(simulator())
    assert second.connect()
    assert second.start_session(timeout=0.5)
    assert second.start_recording(replayed_path)
    # The original began where its own arm rested, which this one need not: its pose is
    # another test's matter.
    result = tavrin_recording.replay(original_path, second, speed=1.0, tolerance=10.0)
    end_session(second)
    second.stop_recording()
    second.disconnect()

    def commands(path: Path) -> np.ndarray:
        recorded = tavrin_recording.load_recording(path)["commands"]
        return recorded[np.argsort(recorded["seq"], kind="stable")]  # in the order sent

    original = commands(original_path)
    original = original[original["fate"] == 0]
    # Each replayed call is one record: written, or on a busy machine superseded by the next.
    replayed = commands(replayed_path)
    # About 750 on an idle machine; a busy one skips cycles.
    assert result["commands"] == len(original) > 100
    assert len(replayed) == len(original)
    assert np.array_equal(replayed["q"], original["q"])
    # How many a simulator starved of the processor leaves to be superseded is no fixed share;
    # none is dropped, and the timing is checked below.
    assert set(np.unique(replayed["fate"]).tolist()) <= {0, 1} and replayed["fate"][-1] == 0
    span = lambda c: (c["host_ns"][-1] - c["host_ns"][0]) / 1e9  # noqa: E731
    assert 0.8 * span(original) < span(replayed) < 1.5 * span(original)
    assert np.median(np.diff(replayed["host_ns"])) == pytest.approx(
        np.median(np.diff(original["host_ns"])), rel=0.3)


def test_the_console_script_replays_into_a_simulator(simulator, tmp_path, lossy_run):
    sim = simulator()
    record = tmp_path / "replayed.tvr"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-m", "tavrin_recording", "replay",
                          str(lossy_run["path"]), "--device", str(sim.link), "--speed", "4",
                          "--tolerance", "10", "--record", str(record)],
                         capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    original = tavrin_recording.load_recording(lossy_run["path"])["commands"]
    written = int((original["fate"] == 0).sum())
    assert f"sent {written} commands" in run.stdout
    assert len(tavrin_recording.load_recording(record)["commands"]) == written


def run_cli(*args: str, timeout: float = 120) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-m", "tavrin_recording", *args], capture_output=True,
                          text=True, env=env, timeout=timeout)


def received(counters: dict[str, int], message: str) -> int:
    return counters.get(f"received_{message}", 0)


@pytest.mark.parametrize("link", ["same path", "symbolic link", "hard link"])
def test_the_console_script_never_records_over_the_recording_it_replays(lossy_run, tmp_path,
                                                                        link):
    replayed = tmp_path / "replayed.tvr"
    replayed.write_bytes(lossy_run["path"].read_bytes())
    record = {"same path": replayed, "symbolic link": tmp_path / "symbolic.tvr",
              "hard link": tmp_path / "hard.tvr"}[link]
    if link == "symbolic link":
        record.symlink_to(replayed)
    elif link == "hard link":
        os.link(replayed, record)
    run = run_cli("replay", str(replayed), "--device", str(tmp_path / "no-device"),
                  "--record", str(record))
    assert run.returncode == 1
    assert "is the recording being replayed" in run.stderr
    assert replayed.read_bytes() == lossy_run["path"].read_bytes()


def test_a_replay_with_nothing_to_send_fails(simulator, tmp_path):
    sim = simulator()
    statuses_only = tmp_path / "statuses.tvr"
    arm = connected_arm(sim)
    assert arm.start_recording(statuses_only)
    assert arm.connect()
    wait_until(lambda: arm.recording_stats()["records_written"] > 50)
    arm.stop_recording()
    with pytest.raises(ValueError, match="holds no written command"):
        tavrin_recording.replay(statuses_only, arm)
    arm.disconnect()
    run = run_cli("replay", str(statuses_only), "--device", str(sim.link))
    assert run.returncode == 1
    assert "holds no written command" in run.stderr and "sent" not in run.stdout


def test_a_recording_of_a_newer_format_is_refused_with_its_version(tmp_path):
    newer = tmp_path / "newer.tvr"
    RecordingFile(newer).header()
    schema_text = newer.read_bytes()[12:]
    schema = json.loads(schema_text)
    schema["version"] = 2
    text = json.dumps(schema).encode()
    newer.write_bytes(b"TAVRREC1" + struct.pack("<I", len(text)) + text)
    message = "recording format 2 is newer than this tavrin-usb reads (1)"
    with pytest.raises(tavrin_recording.NewerFormat, match=message.replace("(", r"\(")
                       .replace(")", r"\)")):
        tavrin_recording.load_recording(newer)
    with pytest.raises(tavrin_recording.NewerFormat):
        tavrin_recording.RecordingTail(newer).poll()
    info = run_cli("info", str(newer))
    assert info.returncode == 1 and message in info.stderr


def test_a_tail_returns_every_record_once_wherever_a_poll_cuts_the_file(tmp_path):
    written = tmp_path / "written.tvr"
    recording = RecordingFile(written)
    recording.header()
    recording.records("arm_status", [{"host_ns": 10 + i, "seq": i} for i in range(3)])
    recording.records("gripper_status", [{"host_ns": 20 + i, "q": i} for i in range(2)])
    recording.records("arm_status", [{"host_ns": 30 + i, "seq": 3 + i} for i in range(2)])
    recording.event(40, "resend", 1)
    data = written.read_bytes()
    whole = tavrin_recording.load_recording(written)
    header_end = 12 + int.from_bytes(data[8:12], "little")
    followed = tmp_path / "followed.tvr"
    for cut in range(header_end, len(data) + 1):
        followed.write_bytes(data[:cut])
        tail = tavrin_recording.RecordingTail(followed)
        first = tail.poll()
        with followed.open("ab") as file:
            file.write(data[cut:])
        second = tail.poll()
        for kind in ("arm_status", "gripper_status", "events"):
            both = np.concatenate([first[kind], second[kind]])
            assert np.array_equal(both, whole[kind]), (cut, kind)


@pytest.fixture(scope="module", params=["mit", "posvel"])
def far_run(request, tmp_path_factory):
    """A recording of set-points 0.3 rad from the simulated arm's resting pose (a fresh
    simulator's arm is that far from its first), of MIT or position-velocity commands."""
    directory = tmp_path_factory.mktemp("far_" + request.param)
    sim = Simulator(link=directory / "arm.tty")
    try:
        arm = connected_arm(sim)
        assert arm.connect()
        wait_until(lambda: arm.link_stats()["arm_status_received"] > 0)
        rest = arm.get_arm_status()["q"].astype(np.float64)
        assert arm.start_session(timeout=1.0)
        if request.param == "posvel":
            assert all(arm.set_motor_control_mode(j, "posvel", timeout=1.0) for j in range(6))
        path = directory / "far.tvr"
        assert arm.start_recording(path)
        sent = 0
        for _ in arm.control_loop(hz=200, sync="clock"):
            q = (rest + 0.3 + 0.02 * np.sin(sent / 20.0)).astype(np.float32)
            if request.param == "mit":
                arm.send_mit_command(q, ZEROS, ZEROS, KP, KD)
            else:
                arm.send_posvel_command(q, np.full(6, 0.5, dtype=np.float32))
            sent += 1
            if sent == 100:
                break
        end_session(arm)
        arm.stop_recording()
        arm.disconnect()
        original = tavrin_recording.load_recording(path)["commands"]
        yield {"path": path, "kind": request.param, "rest": rest,
               "commands": original[original["fate"] == 0]}
    finally:
        sim.close()


def test_a_replay_refuses_an_arm_far_from_its_first_set_point(far_run, tmp_path):
    sim = Simulator(link=tmp_path / "arm.tty")
    try:
        run = run_cli("replay", str(far_run["path"]), "--device", str(sim.link))
        assert run.returncode == 1, run.stdout
        assert "rad from the recording's first set-point" in run.stderr
        assert "sent" not in run.stdout
    finally:
        counters = sim.stop()
    for streamed in ("MitCommand", "PosvelCommand", "SetMotorControlMode"):
        assert received(counters, streamed) == 0, streamed


def test_a_replay_ramps_to_its_first_set_point_no_faster_than_asked(far_run, tmp_path):
    sim = Simulator(link=tmp_path / "arm.tty")
    record = tmp_path / "replayed.tvr"
    ramp_speed = 1.0
    try:
        run = run_cli("replay", str(far_run["path"]), "--device", str(sim.link), "--ramp",
                      str(ramp_speed), "--record", str(record))
        assert run.returncode == 0, run.stderr
    finally:
        counters = sim.stop()
    original = far_run["commands"]
    assert f"sent {len(original)} commands" in run.stdout
    # The controller took every command: the joints were in the recorded mode.
    assert counters["commands_ignored"] == 0
    # One switch a joint; a busy machine may make the library send one again.
    switches = received(counters, "SetMotorControlMode")
    assert 6 <= switches <= 6 + counters["requests_repeated"]
    replayed = tavrin_recording.load_recording(record)
    commands = replayed["commands"][np.argsort(replayed["commands"]["seq"], kind="stable")]
    ramp, again = commands[:-len(original)], commands[-len(original):]
    assert np.array_equal(again["q"], original["q"])
    # From about the pose the arm reported to the first set-point, no step longer than the
    # ramp's speed allows over its set-point period.
    before = replayed["arm_status"][replayed["arm_status"]["host_ns"] < ramp["host_ns"][0]]
    bound = ramp_speed / RAMP_RATE_HZ
    assert np.abs(ramp["q"][0] - before["q"][-1]).max() <= bound + 0.002
    steps = np.diff(np.vstack([ramp["q"], original["q"][:1]]).astype(np.float64), axis=0)
    assert np.abs(steps).max() <= bound + 1e-5
    assert len(ramp) >= 0.25 / bound


def test_a_dry_run_says_what_it_would_send_and_sends_nothing(far_run, tmp_path):
    sim = Simulator(link=tmp_path / "arm.tty")
    try:
        run = run_cli("replay", str(far_run["path"]), "--device", str(sim.link), "--ramp", "1",
                      "--dry-run")
        assert run.returncode == 0, run.stderr
    finally:
        counters = sim.stop()
    mode = {"mit": "mit", "posvel": "posvel"}[far_run["kind"]]
    assert "dry run: nothing sent" in run.stdout
    assert f"would switch joints 0, 1, 2, 3, 4, 5 to {mode} control" in run.stdout
    assert "would move there over" in run.stdout
    assert f"would send {len(far_run['commands'])} commands" in run.stdout
    for message in ("MitCommand", "PosvelCommand", "SetMotorControlMode", "UsbSessionStart"):
        assert received(counters, message) == 0, message


BAD_OPTIONS = [("speed", math.nan), ("speed", math.inf), ("speed", 0.0), ("speed", -1.0),
               ("tolerance", math.nan), ("tolerance", math.inf), ("tolerance", -0.1),
               ("ramp_speed", math.nan), ("ramp_speed", math.inf), ("ramp_speed", 0.0),
               ("ramp_speed", -1.0)]


@pytest.mark.parametrize("name,value", BAD_OPTIONS,
                         ids=[f"{name}={value}" for name, value in BAD_OPTIONS])
def test_a_replay_refuses_options_that_are_not_positive_and_finite(lossy_run, simulator, name,
                                                                   value):
    sim = simulator()
    arm = connected_arm(sim)
    assert arm.connect()
    wait_until(lambda: arm.link_stats()["arm_status_received"] > 0)
    frames = arm.link_stats()["frames_written"]
    with pytest.raises(ValueError, match=name.replace("_", " ")):
        tavrin_recording.replay(lossy_run["path"], arm, **{name: value})
    assert arm.link_stats()["frames_written"] == frames
    arm.disconnect()
    flag = {"speed": "--speed", "tolerance": "--tolerance", "ramp_speed": "--ramp"}[name]
    run = run_cli("replay", str(lossy_run["path"]), "--device", str(sim.link), flag, str(value))
    assert run.returncode == 2 and "must be" in run.stderr


def test_a_replay_at_twice_the_speed_takes_half_the_time(far_run, simulator, tmp_path):
    if far_run["kind"] != "mit":
        pytest.skip("the timing does not depend on the command type")
    arm = connected_arm(simulator())
    assert arm.connect()
    assert arm.start_session(timeout=1.0)
    record = tmp_path / "fast.tvr"
    assert arm.start_recording(record)
    tavrin_recording.replay(far_run["path"], arm, speed=2.0, ramp_speed=1.0)
    end_session(arm)
    arm.stop_recording()
    arm.disconnect()
    commands = tavrin_recording.load_recording(record)["commands"]
    commands = commands[np.argsort(commands["seq"], kind="stable")][-len(far_run["commands"]):]
    span = lambda c: (c["host_ns"][-1] - c["host_ns"][0]) / 1e9  # noqa: E731
    # Never sooner than the times say; later only by a busy machine's delays, well short of
    # the twice as long a speed applied the wrong way round takes.
    assert 0.4 * span(far_run["commands"]) <= span(commands) < span(far_run["commands"])


def test_a_replay_stops_when_the_arm_goes_away(far_run, tmp_path):
    if far_run["kind"] != "mit":
        pytest.skip("the connection's loss does not depend on the command type")
    sim = Simulator(link=tmp_path / "arm.tty")
    try:
        arm = connected_arm(sim)
        assert arm.connect()
        assert arm.start_session(timeout=1.0)
        frames = arm.link_stats()["frames_written"]
        killer = threading.Thread(target=lambda: (
            wait_until(lambda: arm.link_stats()["frames_written"] > frames + 20), sim.kill()))
        killer.start()
        with pytest.raises(ConnectionError, match="lost during the"):
            # A slow ramp and replay that last longer than the simulator does.
            tavrin_recording.replay(far_run["path"], arm, speed=0.2, ramp_speed=0.2)
        killer.join()
        arm.disconnect()
    finally:
        sim.close()
