"""The getting-started page's programs, each run as a user runs it, against a fresh tavrin-sim:
what the page shows is what works."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from repo import REPO

SAMPLES = REPO / "docs" / "samples"
PAGE = REPO / "docs" / "pages" / "getting-started.md"
README = REPO / "README.md"
# Generous: a loaded two-core machine may run a one-second program for many seconds.
RUN_TIMEOUT_S = 60


def python_sample() -> list[str]:
    return [sys.executable, str(SAMPLES / "first_program.py")]


def cpp_sample() -> list[str]:
    # The build's copy (ctest names it); by hand, the default build folder's.
    built = os.environ.get("TAVRIN_DOCS_CPP_SAMPLE",
                           str(REPO / "build" / "docs" / "samples" / "docs_first_program"))
    assert Path(built).is_file(), f"{built} is missing: build the project first"
    return [built]


SAMPLE_COMMANDS = pytest.mark.parametrize("command", [python_sample, cpp_sample],
                                          ids=["python", "cpp"])


def run(command: list[str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, capture_output=True, text=True, timeout=RUN_TIMEOUT_S,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("sample, language", [("first_program.py", "python"),
                                              ("first_program.cpp", "cpp")], ids=["python", "cpp"])
def test_the_page_and_the_readme_show_the_sample_the_tests_run(sample, language):
    # The page includes the file itself; the README, which cannot, holds it word for word.
    assert f'--8<-- "docs/samples/{sample}"' in PAGE.read_text(encoding="utf-8")
    code = (SAMPLES / sample).read_text(encoding="utf-8")
    assert f"```{language}\n{code}```\n" in README.read_text(encoding="utf-8")


@SAMPLE_COMMANDS
def test_sample_holds_the_arm_reads_the_motors_and_lets_go(command, tavrin_sim):
    result = run(command() + [tavrin_sim.device])
    assert result.returncode == 0, result.stderr
    joints = re.findall(r"^joint (\d): ([+-]\d+\.\d+) rad, .*enabled (\w+)$", result.stdout,
                        re.MULTILINE)
    assert [int(j) for j, _, _ in joints] == list(range(7))
    # Held where the simulated arm rests, with the motors on while the session was open.
    assert all(enabled in ("1", "True") for j, _, enabled in joints if int(j) < 6)
    written = int(re.search(r"^set-points written: (\d+)$", result.stdout, re.MULTILINE)[1])
    counters = tavrin_sim.stop()
    assert counters["received_UsbSessionStart"] == 1
    assert counters["received_SetMotorControlMode"] == 6
    assert counters["received_GetMotorFeedback"] == 1
    assert counters["received_UsbSessionStop"] == 1
    # One set-point per status for a thousand statuses, every one of them on the wire.
    assert counters["received_MitCommand"] >= 1000
    assert written >= counters["received_MitCommand"]


@SAMPLE_COMMANDS
def test_sample_without_a_device_says_so_and_fails(command, tmp_path):
    missing = tmp_path / "no-arm.tty"
    result = run(command() + [str(missing)])
    assert result.returncode != 0
    assert str(missing) in result.stderr and "No such file or directory" in result.stderr
