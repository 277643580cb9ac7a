"""tavrin-doctor: each check against a condition made for it. Where this machine allows, the
condition is real (device nodes of chosen owners and modes checked by an unprivileged user, a
process holding a pseudo-terminal, busy processes in this session, simulators with faults); a
modem manager and the kernel's autogroup switch are given to the checks as a made /proc tree,
and real-time limits this machine cannot set as supplied values."""

from __future__ import annotations

import errno
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

import tavrin_doctor
import tavrin_usb
from holder_process import HolderProcess
from tavrin_doctor import link as link_check
from tavrin_doctor.autogroup import check_autogroup
from tavrin_doctor.holders import check_holders
from tavrin_doctor.link import check_link
from tavrin_doctor.modem_manager import check_modem_manager
from tavrin_doctor.ports import check_ports
from tavrin_doctor.realtime import Limits, check_realtime, try_fifo
from tavrin_doctor.result import Status
from tavrin_doctor.target import Target
from tavrin_sim import Simulator

OK, WARN, PROBLEM = Status.OK, Status.WARN, Status.PROBLEM
# Where both this test's modules and the built extension come from, for child processes.
PYTHONPATH = os.pathsep.join([os.path.dirname(tavrin_usb.__file__),
                              str(Path(tavrin_doctor.__file__).parents[1])])
ACM_MAJOR = 166
ARM_PORT = {"device": "/dev/ttyACM0", "by_id": "/dev/serial/by-id/usb-Example_arm_A1-if00",
            "vendor_id": 0xF00D, "product_id": 0x0A01, "serial_number": "A1",
            "manufacturer": "Example", "product": "Arm controller"}
PERMISSION_SNIPPET = """
import json, sys
from tavrin_doctor.permission import check_permission
from tavrin_doctor.ports import check_ports
found, target = check_ports(sys.argv[1], [])
print(json.dumps((check_permission(target) if target else found).as_dict()))
"""
REALTIME_SNIPPET = """
import json
from tavrin_doctor.realtime import check_realtime
print(json.dumps(check_realtime().as_dict()))
"""


def child_env() -> dict[str, str]:
    return {**os.environ, "PYTHONPATH": PYTHONPATH}


def run_doctor(*arguments: str, python: tuple[str, ...] = (sys.executable,)
               ) -> tuple[int, dict[str, Any]]:
    """Exit code and checks by name of `python -m tavrin_doctor ... --json`; `python` may
    start with a command that runs it as another user."""
    done = subprocess.run([*python, "-m", "tavrin_doctor", *arguments, "--json"],
                          capture_output=True, text=True, env=child_env(), cwd="/", timeout=60)
    assert done.stdout, done.stderr
    report = json.loads(done.stdout)
    assert report["exit_code"] == done.returncode
    return done.returncode, {check["name"]: check for check in report["checks"]}


def json_of(command: list[str]) -> Any:
    done = subprocess.run(command, capture_output=True, text=True, env=child_env(), cwd="/",
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture
def public_dir() -> Iterator[Path]:
    """A folder an unprivileged user may look into (pytest's own are closed to others)."""
    folder = Path(tempfile.mkdtemp(prefix="tavrin-doctor-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


@pytest.fixture
def pty_device() -> Iterator[str]:
    """A pseudo-terminal's device side, open in no process; this test keeps the other side."""
    controller, device = os.openpty()
    path = os.ttyname(device)
    os.close(device)
    yield path
    os.close(controller)


@pytest.fixture(scope="module")
def unprivileged() -> Callable[..., list[str]]:
    """The command prefix that runs an interpreter as nobody, with the groups given."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to run a check as another user")

    def prefix(*, gid: str = "nogroup", groups: str = "") -> list[str]:
        chosen = [f"--groups={groups}"] if groups else ["--clear-groups"]
        return ["setpriv", "--reuid=nobody", f"--regid={gid}", *chosen]

    # A virtualenv's interpreter may live in a home folder closed to others; setpriv itself
    # still starts it, so the interpreter must show that it can start itself again.
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        probe = subprocess.run(
            [*prefix(), python, "-c", "import subprocess, sys, tavrin_usb, tavrin_doctor\n"
             "subprocess.run([sys.executable, '-c', ''], check=True)"],
            capture_output=True, env=child_env(), cwd="/")
        if probe.returncode == 0:
            return lambda **groups: [*prefix(**groups), python]
    pytest.skip("no interpreter that nobody may run imports tavrin_usb")


def ports_case(tmp_path: Path, pty: str, case: str) -> tuple[str | None, list[dict[str, Any]]]:
    """The device named and the port list for one case, with the files it needs."""
    listed = dict(ARM_PORT, device=pty, by_id=str(tmp_path / "by-id-arm"))
    (tmp_path / "by-id-arm").symlink_to(pty)
    other = dict(listed, device="/dev/ttyACM1", by_id="")
    (tmp_path / "file").write_text("")
    (tmp_path / "dangling").symlink_to(pty + "-unplugged")
    return {
        "missing-with-ports": (str(tmp_path / "nothing"), [listed]),
        "missing-no-ports": (str(tmp_path / "nothing"), []),
        "dangling-link": (str(tmp_path / "dangling"), []),
        "regular-file": (str(tmp_path / "file"), []),
        "folder": (str(tmp_path), []),
        "pseudo-terminal": (pty, []),
        "listed-by-kernel-name": (pty, [listed]),
        "not-usb": ("/dev/null", [listed]),
        "none-named-one-present": (None, [listed]),
        "none-named-several": (None, [listed, other]),
        "none-named-none-present": (None, []),
    }[case]


PORTS_CASES = [
    ("missing-with-ports", PROBLEM, ["does not exist", "present: ", "by-id-arm", "f00d:0a01"],
     None, False),
    ("missing-no-ports", PROBLEM, ["does not exist", "no USB serial device is present"], None,
     False),
    ("dangling-link", PROBLEM, ["is a link to", "-unplugged, which does not exist",
                                "(a simulator) has ended"], None, False),
    ("regular-file", PROBLEM, ["a regular file, not a serial device"], None, False),
    ("folder", PROBLEM, ["a folder, not a serial device"], None, False),
    ("pseudo-terminal", OK, ["a pseudo-terminal"], "pty", False),
    ("listed-by-kernel-name", OK, ["stays the same after a replug", "by-id-arm"], "pty", True),
    ("not-usb", WARN, ["no USB serial device"], "/dev/null", False),
    ("none-named-one-present", OK, ["present: "], "pty", True),
    ("none-named-several", PROBLEM, ["several, which is the arm?"], None, False),
    ("none-named-none-present", PROBLEM, ["no USB serial device is present"], None, False),
]


@pytest.mark.parametrize("case, status, words, chosen_path, listed", PORTS_CASES,
                         ids=[case[0] for case in PORTS_CASES])
def test_ports_check_names_what_is_present(tmp_path, pty_device, case, status, words,
                                           chosen_path, listed):
    device, ports = ports_case(tmp_path, pty_device, case)
    found, chosen = check_ports(device, ports)
    assert found.status is status, found
    for word in words:
        assert word in found.finding + " " + found.fix, found
    assert bool(found.fix) == (status is not OK)
    if chosen_path is None:
        assert chosen is None
    else:
        assert chosen is not None
        assert chosen.path == (pty_device if chosen_path == "pty" else chosen_path)
        assert (chosen.port is not None) == listed


def test_without_a_device_the_one_present_is_taken_by_its_stable_name(tmp_path, pty_device):
    device, ports = ports_case(tmp_path, pty_device, "none-named-one-present")
    _, chosen = check_ports(device, ports)
    assert chosen is not None and chosen.named == str(tmp_path / "by-id-arm")


def test_missing_device_exits_1_naming_the_ports_found():
    code, checks = run_doctor("/dev/ttyACM-no-such-device")
    assert code == 1
    ports = checks["USB serial devices"]
    assert ports["status"] == "problem"
    assert "/dev/ttyACM-no-such-device does not exist" in ports["finding"]
    present = tavrin_usb.list_ports()
    for port in present:
        assert port["device"] in ports["finding"]
    if not present:
        assert "no USB serial device is present" in ports["finding"]
    assert not {"permission", "other processes", "link"} & set(checks)


def test_text_output_marks_each_check_and_indents_the_fix():
    done = subprocess.run([sys.executable, "-m", "tavrin_doctor", "/dev/ttyACM-no-such-device"],
                          capture_output=True, text=True, env=child_env(), timeout=60)
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    problem = next(i for i, line in enumerate(lines) if line.startswith("PROBLEM  USB serial"))
    assert lines[problem + 1].startswith(" " * 9) and "fix: " in "".join(lines[problem + 1:])
    names = ["modem manager", "session autogroup", "real-time limits"]
    for name in names:
        assert any(line[:9].strip() in ("ok", "warn", "PROBLEM") and line[9:].startswith(name)
                   for line in lines), name
    assert "not checked without a device: permission, other processes, link" in \
        " ".join(lines[-2:])


def make_node(path: Path, mode: int, owner: str = "root:root") -> None:
    """A character device node with the numbers of a ttyACM device (nothing opens it)."""
    try:
        os.mknod(path, stat.S_IFCHR | mode, os.makedev(ACM_MAJOR, 99))
    except PermissionError:
        pytest.skip("this machine does not let the test make device nodes")
    shutil.chown(path, *owner.split(":"))
    os.chmod(path, mode)


@pytest.mark.parametrize("owner, mode, who, status, words", [
    ("root:root", 0o600, {}, PROBLEM, ["cannot open", "only root may", 'MODE="0660"',
                                       'ATTRS{idVendor}==']),
    ("root:dialout", 0o660, {}, PROBLEM, ["not in the group dialout",
                                          "sudo usermod -aG dialout nobody"]),
    ("root:dialout", 0o660, {"groups": "dialout"}, OK, ["nobody may open"]),
    # nobody's own group, left out of a login that began without it.
    ("root:nogroup", 0o660, {"gid": "daemon"}, PROBLEM, ["is in nogroup, but this login began",
                                                         "log out and in again"]),
    ("nobody:root", 0o600, {}, OK, ["nobody may open"]),
    ("root:dialout", 0o640, {"groups": "dialout"}, PROBLEM, ["only root may", "udev rule"]),
], ids=["root-only", "group-not-joined", "group-joined", "joined-after-login", "owner",
        "group-read-only"])
def test_permission_as_an_unprivileged_user(public_dir, unprivileged, owner, mode, who, status,
                                            words):
    node = public_dir / "ttyACM9"
    make_node(node, mode, owner)
    found = json_of([*unprivileged(**who), "-c", PERMISSION_SNIPPET, str(node)])
    assert (found["name"], found["status"]) == ("permission", status.value), found
    for word in words:
        assert word in found["finding"] + " " + found["fix"], found


def test_permission_to_a_pseudo_terminal_of_another_user(pty_device, unprivileged):
    os.chmod(pty_device, 0o600)
    found = json_of([*unprivileged(), "-c", PERMISSION_SNIPPET, pty_device])
    assert found["status"] == "problem"
    assert "the pseudo-terminal belongs to root: start the simulator as nobody" in found["fix"]


def test_a_folder_closed_to_the_user_is_said_so(public_dir, unprivileged):
    closed = public_dir / "closed"
    closed.mkdir(mode=0o700)
    make_node(closed / "ttyACM9", 0o666)
    found = json_of([*unprivileged(), "-c", PERMISSION_SNIPPET, str(closed / "ttyACM9")])
    assert found["status"] == "problem"
    assert "cannot look at" in found["finding"] and "Permission denied" in found["finding"]


def test_whole_doctor_as_nobody_on_a_device_of_root(pty_device, unprivileged):
    os.chmod(pty_device, 0o600)
    code, checks = run_doctor(pty_device, "--seconds", "0.5", python=tuple(unprivileged()))
    assert code == 1
    assert checks["permission"]["status"] == "problem"
    assert checks["link"]["status"] == "problem"
    assert "Permission denied" in checks["link"]["finding"]
    assert "see permission above" in checks["link"]["fix"]
    assert "processes of other users could not be looked into" in \
        checks["other processes"]["finding"]
    assert checks["real-time limits"]["status"] == "warn"


@pytest.fixture
def holder() -> Iterator[Callable[..., HolderProcess]]:
    """Starts processes that open a device (and lock it, when asked) and keep it open until
    the test ends."""
    started: list[HolderProcess] = []

    def hold(path: str, lock: bool = False) -> HolderProcess:
        started.append(HolderProcess(path, lock=lock))
        return started[-1]

    yield hold
    for process in started:
        process.release()


def test_a_process_holding_the_device_is_named(pty_device, holder):
    target = Target(pty_device, pty_device, os.stat(pty_device).st_rdev)
    assert check_holders(target).status is OK
    process = holder(pty_device)
    found = check_holders(target)
    assert found.status is PROBLEM
    typed = " ".join(Path(f"/proc/{process.pid}/cmdline").read_text().replace("\0", " ").split())
    assert f"pid {process.pid} ({typed[:20]}" in found.finding
    assert f"kill {process.pid}" in found.fix


def test_the_link_is_not_tested_beside_a_program_that_has_the_device(holder):
    with Simulator() as sim:
        process = holder(sim.pty)
        code, checks = run_doctor(sim.device)
        counters = sim.stop()
    assert code == 1
    assert checks["other processes"]["status"] == "problem"
    link = checks["link"]
    assert link["status"] == "warn", link
    assert link["finding"].startswith(f"not tested: {sim.pty} is open in {process.shown()}; ")
    assert "take a share of its telemetry and answers" in link["finding"]
    assert "see other processes above" in link["fix"]
    assert link["details"] == {"not_tested_beside": [process.pid]}
    # The doctor asked the arm nothing.
    assert not {name for name in counters if name.startswith("received_")}


def test_a_holder_hidden_from_the_user_is_named_by_the_refused_connection(holder,
                                                                          unprivileged):
    with Simulator() as sim:
        os.chmod(sim.pty, 0o666)
        process = holder(sim.pty, lock=True)
        code, checks = run_doctor(sim.pty, "--seconds", "0.5", python=tuple(unprivileged()))
    assert code == 1
    assert "processes of other users could not be looked into" in \
        checks["other processes"]["finding"]
    link = checks["link"]
    assert link["status"] == "problem", link
    assert link["finding"] == (f"cannot open: {sim.pty}: {os.strerror(errno.EBUSY)} "
                               f"(held by {process.shown()})")
    assert "another program has it to itself" in link["fix"]


def test_a_modem_manager_holding_the_device_is_pointed_at(tmp_path):
    proc = tmp_path / "proc"
    for pid, comm, fd_target in [(40, "bash", "/dev/pts/3"), (41, "ModemManager", "/dev/ttyACM0")]:
        (proc / str(pid) / "fd").mkdir(parents=True)
        (proc / str(pid) / "comm").write_text(comm + "\n")
        (proc / str(pid) / "fd" / "7").symlink_to(fd_target)
    found = check_holders(Target("/dev/ttyACM0", "/dev/ttyACM0", os.makedev(ACM_MAJOR, 0)),
                          proc=proc, own_pid=1)
    assert found.status is PROBLEM
    assert "pid 41 (ModemManager)" in found.finding and "40" not in found.finding
    assert "see modem manager below" in found.fix


@pytest.mark.parametrize("running, device, ignored, status, words", [
    (False, "acm", False, OK, ["ModemManager is not running"]),
    (True, "acm", False, WARN, ["runs (pid 77)", "may probe /dev/ttyACM0",
                                'ATTRS{idVendor}=="f00d", ATTRS{idProduct}=="0a01", '
                                'ENV{ID_MM_DEVICE_IGNORE}="1"', "systemctl disable"]),
    (True, "acm", True, OK, ["udev tells it to leave /dev/ttyACM0 alone"]),
    (True, "pty", False, OK, ["leaves pseudo-terminals alone"]),
    (True, None, False, WARN, ["may probe the arm's device", 'ATTRS{idVendor}=="<vendor id>"']),
], ids=["not-running", "running", "running-told-to-ignore", "running-pty", "running-no-device"])
def test_modem_manager(tmp_path, running, device, ignored, status, words):
    proc, udev = tmp_path / "proc", tmp_path / "udev"
    udev.mkdir()
    for pid, comm in [(1, "systemd"), (77, "ModemManager" if running else "cron")]:
        (proc / str(pid)).mkdir(parents=True)
        (proc / str(pid) / "comm").write_text(comm + "\n")
    (udev / "c166:0").write_text("E:ID_VENDOR=Example\n"
                                 + ("E:ID_MM_DEVICE_IGNORE=1\n" if ignored else ""))
    target = {"acm": Target("/dev/ttyACM0", "/dev/ttyACM0", os.makedev(ACM_MAJOR, 0), ARM_PORT),
              "pty": Target("/tmp/arm.tty", "/dev/pts/3", os.makedev(136, 3)),
              None: None}[device]
    found = check_modem_manager(target, proc=proc, udev_data=udev)
    assert found.status is status, found
    for word in words:
        assert word in found.finding + " " + found.fix, found


KERNEL_THREAD = 0x00200000


def stat_line(pid: int, ticks: int, flags: int = 0) -> str:
    # Flags are field 9; user and system time fields 14 and 15, after a command name holding
    # a space.
    return (f"{pid} (my prog) R 0 0 0 0 0 {flags} " + " ".join(["0"] * 4)
            + f" {ticks} {ticks} 0\n")


# Process 10 is the doctor; 12 is busy over the sample. "" is the system's own group, which
# the kernel shows as an empty file; None is a group the doctor cannot read.
@pytest.mark.parametrize("enabled, own_group, busy_group, busy_flags, status, words", [
    (None, "/autogroup-2", None, 0, OK, ["does not schedule sessions as groups"]),
    ("0", "/autogroup-2", "/autogroup-2", 0, OK, ["off"]),
    ("1", "/autogroup-2", "/autogroup-9", 0, OK,
     ["no other process of this session (autogroup-2) is busy (1 looked at)"]),
    ("1", "/autogroup-2", "/autogroup-2", 0, WARN,
     ["busy in this session (autogroup-2): pid 12 my prog (100% of a core)"]),
    ("1", "", "", 0, WARN, ["busy in this session (the system's group, no session of its "
                            "own): pid 12 my prog (100% of a core)"]),
    ("1", "", "", KERNEL_THREAD, OK, ["no other process of this session (the system's group"]),
    ("1", None, "/autogroup-2", 0, OK, ["this session's group could not be read"]),
], ids=["no-autogroup", "off", "on-busy-elsewhere", "on-busy-here", "system-group-busy",
        "system-group-busy-kernel-thread", "own-group-unreadable"])
def test_autogroup_in_a_made_proc(tmp_path, enabled, own_group, busy_group, busy_flags, status,
                                  words):
    proc = tmp_path / "proc"
    (proc / "sys/kernel").mkdir(parents=True)
    if enabled is not None:
        (proc / "sys/kernel/sched_autogroup_enabled").write_text(enabled + "\n")
    groups = {10: own_group, 11: own_group, 12: busy_group, 13: "/autogroup-9"}
    for pid, group in groups.items():
        (proc / str(pid)).mkdir()
        if group is not None:
            (proc / str(pid) / "autogroup").write_text(f"{group} nice 0\n" if group else "")
        (proc / str(pid) / "stat").write_text(stat_line(pid, 100, busy_flags if pid == 12 else 0))
        (proc / str(pid) / "cmdline").write_text("my prog\0")
    ticks_per_s = os.sysconf("SC_CLK_TCK")

    def one_second_passes(seconds: float) -> None:
        # Over the sample, process 12 runs all the time on one core (half user, half system).
        (proc / "12" / "stat").write_text(
            stat_line(12, 100 + int(ticks_per_s * seconds / 2), busy_flags))

    found = check_autogroup(proc=proc, own_pid=10, sample_s=1.0, wait=one_second_passes)
    assert found.status is status, found
    for word in words:
        assert word in found.finding, found
    assert ("setsid" in found.fix) == (status is WARN)


def busy_process(*, own_session: bool) -> subprocess.Popen[bytes]:
    return subprocess.Popen([sys.executable, "-c", "while True: pass"],
                            start_new_session=own_session)


@pytest.mark.skipif(Path("/proc/sys/kernel/sched_autogroup_enabled").read_text().strip() != "1"
                    if Path("/proc/sys/kernel/sched_autogroup_enabled").exists() else True,
                    reason="session autogroup is off on this machine")
def test_autogroup_names_a_busy_process_of_this_session_and_not_one_of_its_own():
    here, elsewhere = busy_process(own_session=False), busy_process(own_session=True)
    try:
        found = check_autogroup(sample_s=1.0)
    finally:
        for process in (here, elsewhere):
            process.kill()
            process.wait()
    assert found.status is WARN, found
    assert f"pid {here.pid} " in found.finding
    assert f"pid {elsewhere.pid} " not in found.finding


def test_realtime_as_root():
    if os.geteuid() != 0:
        pytest.skip("needs root")
    found = check_realtime()
    assert (found.status, found.finding) == (
        OK, "Config.realtime_priority up to 99 will be granted (root)")


def test_realtime_as_an_unprivileged_user(unprivileged):
    found = json_of([*unprivileged(), "-c", REALTIME_SNIPPET])
    assert found["status"] == "warn", found
    assert "will not be granted to nobody" in found["finding"]
    assert "`nobody - rtprio 60` in /etc/security/limits.d/" in found["fix"]


# Limits this machine cannot give a process (raising RLIMIT_RTPRIO needs CAP_SYS_RESOURCE),
# and a system that refuses what the limits allow, as a container may.
@pytest.mark.parametrize("limits, refusal, status, asked, words", [
    (Limits("ann", False, False, 0, 20), "", WARN, None, ["will not be granted to ann",
                                                          "`ulimit -r 20`"]),
    (Limits("ann", False, False, 20, 20), "", OK, 20, ["up to 20 will be granted "
                                                       "(RLIMIT_RTPRIO 20)"]),
    (Limits("ann", False, False, 10, 30), "", OK, 10, ["up to 10 will be granted",
                                                       "`ulimit -r 30` raises it"]),
    (Limits("ann", False, True, 0, 0), "", OK, 99, ["up to 99 will be granted (CAP_SYS_NICE)"]),
    (Limits("ann", False, False, 60, 60), "Operation not permitted", WARN, 60,
     ["allow real-time priority 60", "refused SCHED_FIFO: Operation not permitted",
      "container"]),
], ids=["hard-limit-only", "limit", "soft-below-hard", "capability", "refused-by-the-system"])
def test_realtime_judges_the_limits(limits, refusal, status, asked, words):
    tried = []
    found = check_realtime(limits, trial=lambda priority: tried.append(priority) or refusal)
    assert found.status is status, found
    assert tried == ([] if asked is None else [asked])
    for word in words:
        assert word in found.finding + " " + found.fix, found


def test_the_trial_thread_is_refused_what_the_limits_refuse(unprivileged):
    refusal = json_of([*unprivileged(), "-c", "import json\n"
                       "from tavrin_doctor.realtime import try_fifo\n"
                       "print(json.dumps(try_fifo(1)))"])
    assert refusal == "Operation not permitted"
    assert os.geteuid() != 0 or try_fifo(1) == ""


def unwritten_frames(sim: Simulator) -> int:
    """Frames the simulator could not write because the host left the line full: a host kept
    off the processor for tens of milliseconds loses them, and rightly hears of it as gaps."""
    return sim.stop()["frames_not_written"]


def test_good_simulator_exits_0_at_about_1000_statuses_a_second():
    with Simulator() as sim:
        code, checks = run_doctor(sim.device)
        unwritten = unwritten_frames(sim)
    link = checks["link"]
    assert 400 < link["details"]["statuses_per_s"] < 1200, link
    assert len(link["details"]["round_trips_s"]) == 5
    assert checks["USB serial devices"]["status"] == "ok"
    assert checks["other processes"]["status"] == "ok"
    losses = link["details"]["losses"]
    if unwritten == 0:
        assert code == 0, checks
        assert link["status"] in ("ok", "warn"), link  # warn: slow answers on a loaded machine
        assert not any(losses.values()), link
    else:
        # A starved host is told so rather than that all is well.
        assert losses["arm_status_gaps"] <= unwritten
        assert code == (1 if any(losses.values()) else 0), checks


def test_lossy_simulator_exits_1_with_the_losses_named():
    with Simulator(drop=0.05, seed=3) as sim:
        code, checks = run_doctor(sim.device)
    assert code == 1
    link = checks["link"]
    assert link["status"] == "problem", link
    assert re.search(r"\d+ status gaps \(\d+\.\d% of the statuses\)", link["finding"]), link
    assert link["details"]["losses"]["arm_status_gaps"] > 0
    assert "lost frames" in link["fix"]


@pytest.mark.parametrize("options, status, words", [
    (dict(corrupt=0.002, seed=5), PROBLEM, ["CRC errors", "damaged bytes"]),
    (dict(silent=True), PROBLEM, ["no answer to a harmless request (motor feedback) in 2 tries",
                                  "no answer in time", "talks but does not listen"]),
], ids=["corrupting", "silent"])
def test_link_of_a_faulty_simulator(options, status, words):
    with Simulator(**options) as sim:
        found = check_link(Target(sim.device, sim.pty, os.stat(sim.pty).st_rdev), seconds=1.0)
    assert found.status is status, found
    for word in words:
        assert word in found.finding + " " + found.fix, found


def test_slow_answers_are_a_warning():
    with Simulator(delay_us=20000) as sim:
        found = check_link(Target(sim.device, sim.pty, os.stat(sim.pty).st_rdev), seconds=1.0)
        unwritten = unwritten_frames(sim)
    assert min(found.details["round_trips_s"]) >= 0.020
    losses = found.details["losses"]
    # A host kept off the processor may leave the simulator's statuses unwritten, which the
    # doctor rightly counts as gaps; it may also keep a request unread past the probe's 100 ms
    # attempt, which brings a resend but loses nothing: both answers come, and it stays slow.
    assert losses["arm_status_gaps"] <= unwritten
    if not any(losses.values()):
        assert found.status is WARN, found
        assert "no CRC errors, status gaps" in found.finding and "slow answers" in found.fix
    else:
        # What a simulator without faults loses, it could not write.
        assert unwritten > 0
        assert found.status is PROBLEM, found


def probe_finding(trips: list[float], **counts: int) -> dict[str, Any]:
    """What the link probe reports for a healthy second of telemetry and these round trips."""
    return {"connected": True, "first_status_s": 0.01, "window_s": 1.0, "statuses": 1000,
            "span_s": 1.1, "round_trips_s": trips, "request_errors": [],
            "still_connected": True, "counts": {"arm_status_received": 1000, **counts}}


@pytest.mark.parametrize("trips, status, words", [
    ([0.001] * 5, OK, ["median of 5, slowest 1.00 ms"]),
    ([0.001, 0.001, 0.050, 0.001, 0.001], OK, ["answered in 1.00 ms", "slowest 50.00 ms"]),
    ([0.030, 0.030, 0.001, 0.030, 0.030], WARN, ["answered in 30.00 ms"]),
], ids=["all-fast", "one-slow-among-fast", "mostly-slow"])
def test_slow_answers_are_judged_by_the_median(trips, status, words):
    found = link_check.judge(probe_finding(trips), Target("/dev/ttyACM0", "/dev/ttyACM0", 0))
    assert found.status is status, found
    for word in words:
        assert word in found.finding, found
    assert ("slow answers" in found.fix) == (status is WARN)


# Five requests, one of them sent again after the probe's 100 ms attempt: the answers that
# came say whether a frame was lost or an answer was late.
@pytest.mark.parametrize("resends, responses, status, words, lost, late", [
    (1, 6, WARN, ["no CRC errors, status gaps, lost frames or time-outs",
                  "1 answer came only after the request was sent again (100 ms on)"], 0, 1),
    (1, 5, PROBLEM, ["losses in 1.1 s: 1 resends"], 1, 0),
    (2, 6, PROBLEM, ["losses in 1.1 s: 1 resends"], 1, 1),
], ids=["late-answer", "lost-frame", "one-of-each"])
def test_a_resend_is_a_loss_only_when_an_attempt_went_unanswered(resends, responses, status,
                                                                  words, lost, late):
    finding = probe_finding([0.0003] * 4 + [0.12], requests_sent=5, resends=resends,
                            responses_received=responses)
    found = link_check.judge(finding, Target("/dev/ttyACM0", "/dev/ttyACM0", 0))
    assert found.status is status, found
    for word in words:
        assert word in found.finding, found
    assert (found.details["losses"]["resends"], found.details["late_answers"]) == (lost, late)


def test_link_to_a_device_that_never_sends_a_status(pty_device):
    found = check_link(Target(pty_device, pty_device, os.stat(pty_device).st_rdev), seconds=1.0)
    assert found.status is PROBLEM
    assert "no status came within 1 s" in found.finding


def test_link_test_that_ends_without_a_finding_says_why(tmp_path, pty_device):
    # A tavrin_usb that cannot be imported, ahead of the real one on the path.
    (tmp_path / "tavrin_usb.py").write_text("raise ImportError('a broken installation')\n")
    snippet = ("import json, os, sys\n"
               "from tavrin_doctor.link import check_link\n"
               "from tavrin_doctor.target import Target\n"
               "path = sys.argv[1]\n"
               "print(json.dumps(check_link(Target(path, path, os.stat(path).st_rdev), 0.1)"
               ".as_dict()))")
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join([str(tmp_path), PYTHONPATH])}
    done = subprocess.run([sys.executable, "-c", snippet, pty_device], capture_output=True,
                          text=True, env=environment, cwd="/", timeout=60)
    found = json.loads(done.stdout)
    assert found["status"] == "problem"
    assert found["finding"] == ("the connection test ended without a finding: "
                                "ImportError: a broken installation")
    assert "install the tavrin-usb package" in found["fix"]


@pytest.mark.parametrize("counter, words, fix", [
    ("emergency_stops_lost", "1 emergency stops lost", "never reached the controller"),
    ("setpoints_stale", "1 stale set-points", "set-points went out too late"),
    ("chunks_dropped", "1 received chunks dropped", "the host fell behind"),
], ids=["emergency stop lost", "stale set-point", "dropped chunk"])
def test_every_loss_the_link_counts_is_a_problem_named_with_its_fix(counter, words, fix):
    found = link_check.judge(probe_finding([0.001] * 5, **{counter: 1}),
                             Target("/dev/ttyACM0", "/dev/ttyACM0", 0))
    assert found.status is PROBLEM, found
    assert f"losses in 1.1 s: {words}" in found.finding and fix in found.fix
    assert found.details["losses"][counter] == 1
