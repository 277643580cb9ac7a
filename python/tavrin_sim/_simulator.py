"""A tavrin-sim process: started with keyword options, ended with SIGINT or SIGKILL."""

from __future__ import annotations

import os
import selectors
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import time
import weakref
from pathlib import Path
from types import TracebackType

EXECUTABLE_NAME = "tavrin-sim"
# Names an executable to use instead of the one found on PATH (a build tree's, for example).
EXECUTABLE_ENV = "TAVRIN_SIM"

_ENDING_TIMEOUT_S = 10.0


class SimulatorError(Exception):
    """tavrin-sim could not be started, or did not end as asked."""


class SimulatorNotFoundError(SimulatorError):
    """No tavrin-sim executable where it was looked for."""


class SimulatorStartError(SimulatorError):
    """tavrin-sim did not make its device in time; `stderr` is what it printed meanwhile."""

    def __init__(self, message: str, stderr: str) -> None:
        super().__init__(f"{message}; its stderr: {stderr.strip()}" if stderr.strip() else
                         f"{message}; its stderr was empty")
        self.stderr = stderr


def find_executable(executable: str | os.PathLike[str] | None = None) -> Path:
    """`executable` if given, else $TAVRIN_SIM, else tavrin-sim on PATH or in the scripts
    directory of the running interpreter (a virtualenv's bin/, even when not activated)."""
    where = "executable="
    if executable is None and os.environ.get(EXECUTABLE_ENV):
        executable, where = os.environ[EXECUTABLE_ENV], f"${EXECUTABLE_ENV}"
    if executable is not None:
        path = Path(executable)
        if not (path.is_file() and os.access(path, os.X_OK)):
            raise SimulatorNotFoundError(f"{where} names {path}, which is no executable file")
        return path

    on_path = shutil.which(EXECUTABLE_NAME)
    if on_path is not None:
        return Path(on_path)
    folders = [Path(sysconfig.get_path("scripts")), Path(sys.executable).parent]
    for folder in folders:
        candidate = folder / EXECUTABLE_NAME
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    searched = ", ".join(dict.fromkeys(str(folder) for folder in folders))
    raise SimulatorNotFoundError(
        f"{EXECUTABLE_NAME} not found on PATH nor in {searched}: install the tavrin-usb "
        f"package into this environment (it ships {EXECUTABLE_NAME}), or name the executable "
        f"with executable= or ${EXECUTABLE_ENV}")


def _end_forgotten(process: subprocess.Popen[bytes]) -> None:
    """Ends a simulator whose Simulator was dropped, or left running at the interpreter's exit,
    so that it does not outlive the program that started it."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.communicate(timeout=_ENDING_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()


def parse_counters(output: str) -> dict[str, int] | None:
    """The lines after "counters:" that tavrin-sim prints when it ends, keyed by their names
    with spaces made underscores ("frames dropped in" -> "frames_dropped_in",
    "received HomeAll" -> "received_HomeAll"); None without such a block."""
    lines = output.splitlines()
    if "counters:" not in lines:
        return None
    counters = {}
    for line in lines[lines.index("counters:") + 1:]:
        name, colon, value = line.strip().rpartition(": ")
        if colon and value.isdigit():
            counters[name.replace(" ", "_")] = int(value)
    return counters


class Simulator:
    """Runs tavrin-sim, the simulated controller, on a pseudo-terminal with a symlink to it.

    The keyword options are the command line's (``tavrin-sim --help``): `rate` and
    `gripper_rate` in Hz, `drop` and `corrupt` as fractions, `delay_us`, `silent`,
    `stop_reading_after` and `controller_requests` in seconds, `seed`, `hand_guided` (the arm
    moves by itself along a scripted path while no session is open, as a leader arm moved by
    hand), and `link`, the symlink's path (by default a fresh one in a temporary folder). None
    leaves the simulator's default. The constructor returns once the device exists; `device`
    is the path to put in `Config.device`, the same across `restart()`.
    """

    def __init__(self, *, rate: float | None = None, gripper_rate: float | None = None,
                 drop: float | None = None, corrupt: float | None = None,
                 delay_us: int | None = None, silent: bool = False,
                 stop_reading_after: float | None = None,
                 controller_requests: float | None = None, seed: int | None = None,
                 hand_guided: bool = False,
                 link: str | os.PathLike[str] | None = None,
                 executable: str | os.PathLike[str] | None = None,
                 start_timeout: float = 5.0) -> None:
        self.executable = find_executable(executable)
        valued = {"--rate": rate, "--gripper-rate": gripper_rate, "--drop": drop,
                  "--corrupt": corrupt, "--delay-us": delay_us,
                  "--stop-reading-after": stop_reading_after,
                  "--controller-requests": controller_requests, "--seed": seed}
        self.arguments = [f"{flag}={value}" for flag, value in valued.items() if value is not None]
        if silent:
            self.arguments.append("--silent")
        if hand_guided:
            self.arguments.append("--hand-guided")
        self.start_timeout = start_timeout
        self._own_folder: Path | None = None
        if link is None:
            self._own_folder = Path(tempfile.mkdtemp(prefix="tavrin-sim-"))
            link = self._own_folder / "arm.tty"
        self.link = Path(link)
        self._process: subprocess.Popen[bytes] | None = None
        self._reaper: weakref.finalize[..., Simulator] | None = None
        self._folder_remover: weakref.finalize[..., Simulator] | None = None
        self._output = b""  # what was read of stdout before the process ended
        self._pty = ""
        self._counters: dict[str, int] | None = None
        self._report = ""  # what the last run ended by stop() printed after its device path
        try:
            self._start()
        except BaseException:
            self._remove_own_folder()
            raise

    @property
    def device(self) -> str:
        """The symlink to the simulator's pseudo-terminal, for `Config.device`."""
        return str(self.link)

    @property
    def pty(self) -> str:
        """The pseudo-terminal of the current run (a new one after each restart)."""
        return self._pty

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    @property
    def pid(self) -> int | None:
        return self._process.pid if self._process is not None else None

    def stop(self, signal_number: int = signal.SIGINT) -> dict[str, int]:
        """Ends the simulator with SIGINT, as Ctrl-C would (or another signal it ends cleanly
        on, such as SIGTERM), and returns its counters."""
        process = self._process
        if process is None:
            raise SimulatorError("tavrin-sim is not running (stopped or killed before)")
        if process.poll() is not None:
            self._forget()
            output, errors = self._collect(process)
            raise SimulatorError(f"tavrin-sim had ended by itself with exit code "
                                 f"{process.returncode}; its stderr: {errors.strip()}")
        process.send_signal(signal_number)
        try:
            output, errors = self._collect(process)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise SimulatorError(f"tavrin-sim did not end within {_ENDING_TIMEOUT_S:g} s of "
                                 f"{signal.Signals(signal_number).name}; killed it")
        finally:
            self._forget()
        counters = parse_counters(output)
        if process.returncode != 0 or counters is None:
            raise SimulatorError(f"tavrin-sim ended with exit code {process.returncode} and "
                                 f"no counters; its stderr: {errors.strip()}")
        self._counters = counters
        self._report = output
        return dict(counters)

    def kill(self) -> None:
        """Ends the simulator with SIGKILL, like a cable pulled out: no counters, and the
        symlink stays behind, pointing nowhere, until `restart()`."""
        process = self._process
        if process is None:
            return
        self._forget()
        self._unplug_link()
        if process.poll() is None:
            process.kill()
        process.communicate(timeout=_ENDING_TIMEOUT_S)

    def _unplug_link(self) -> None:
        """Points the link at a name no pseudo-terminal can have, before the pty goes: once its
        number is free, the next pty opened on the machine may take it, and a client reopening
        the link would open that stranger's device and read the bytes meant for its owner."""
        if not self.link.is_symlink() or os.readlink(self.link) != self._pty:
            return
        spare = self.link.with_name(self.link.name + ".unplugged")
        spare.unlink(missing_ok=True)
        os.symlink(self._pty + "-unplugged", spare)
        os.replace(spare, self.link)

    def restart(self) -> None:
        """Starts the simulator again at the same `device` (stopping it first if it runs), as
        a cable plugged in again. Counters start from zero."""
        if self.running:
            self.stop()
        elif self._process is not None:
            self.kill()
        self._start()

    def counters(self) -> dict[str, int]:
        """The counters of the last run ended by `stop()` (tavrin-sim tells them only when it
        ends)."""
        if self._counters is None:
            raise SimulatorError("no counters yet: tavrin-sim prints them when stop() ends it")
        return dict(self._counters)

    @property
    def report(self) -> str:
        """What the last run ended by `stop()` printed when it ended: its counters, and lines
        such as "first received: HomeAll"; "" before."""
        return self._report

    def close(self) -> None:
        """Stops the simulator if it runs (killing it if it does not end) and removes the
        temporary folder of its default link."""
        try:
            if self.running:
                try:
                    self.stop()
                except SimulatorError:
                    pass
            self.kill()
        finally:
            self._remove_own_folder()

    def __enter__(self) -> Simulator:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        state = f"pid {self.pid}" if self.running else "not running"
        return f"<Simulator {self.device} {' '.join(self.arguments)} ({state})>"

    def _start(self) -> None:
        if self._own_folder is not None:
            self._own_folder.mkdir(parents=True, exist_ok=True)
            if self._folder_remover is None or not self._folder_remover.alive:
                self._folder_remover = weakref.finalize(self, shutil.rmtree, self._own_folder,
                                                        ignore_errors=True)
        process = subprocess.Popen(
            [str(self.executable), f"--link={self.link}", *self.arguments],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._process = process
        self._reaper = weakref.finalize(self, _end_forgotten, process)
        self._output = b""
        self._pty = ""
        deadline = time.monotonic() + self.start_timeout
        first_line = self._read_first_line(process, deadline)
        while first_line is not None and not self.link.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        if first_line is None or not self.link.exists():
            self._forget()
            try:
                # After an end of output the exit follows at once.
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
                what = f"ended at start with exit code {process.returncode}"
            except subprocess.TimeoutExpired:
                process.kill()
                what = f"made no device within {self.start_timeout:g} s"
            _, errors = self._collect(process)
            raise SimulatorStartError(f"{self.executable} {what}", errors)
        self._pty = first_line

    def _read_first_line(self, process: subprocess.Popen[bytes], deadline: float) -> str | None:
        """The device path tavrin-sim prints first; None if it ends or the deadline passes."""
        assert process.stdout is not None
        descriptor = process.stdout.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(descriptor, selectors.EVENT_READ)
            while b"\n" not in self._output:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    return None
                chunk = os.read(descriptor, 4096)
                if not chunk:
                    return None
                self._output += chunk
        line, _, self._output = self._output.partition(b"\n")
        return line.decode(errors="replace").strip() or None

    def _collect(self, process: subprocess.Popen[bytes]) -> tuple[str, str]:
        """The rest of stdout and all of stderr once the process ends."""
        output, errors = process.communicate(timeout=_ENDING_TIMEOUT_S)
        output = self._output + output
        self._output = b""
        return output.decode(errors="replace"), errors.decode(errors="replace")

    def _forget(self) -> None:
        """The process is being ended here: nothing is left for the finalizer."""
        self._process = None
        if self._reaper is not None:
            self._reaper.detach()

    def _remove_own_folder(self) -> None:
        if self._folder_remover is not None:
            self._folder_remover()
