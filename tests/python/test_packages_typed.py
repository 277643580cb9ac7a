"""The pure-Python packages shipped beside the module hold to mypy --strict, each checked
against the module's stub."""

from __future__ import annotations

import subprocess
import sys

import pytest

from repo import REPO


@pytest.mark.parametrize("package", ["tavrin_vocabulary", "tavrin_sim", "tavrin_doctor",
                                     "tavrin_recording", "tavrin_monitor"])
def test_package_passes_mypy_strict(package):
    pytest.importorskip("mypy")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-p", package],
        cwd=REPO / "python", capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
