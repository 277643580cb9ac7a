"""The include check that keeps the library's folders depending one way."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_layers.py"


def run_check(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def make_tree(tmp_path: pathlib.Path, files: dict[str, str]) -> pathlib.Path:
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (tmp_path / "python").mkdir(exist_ok=True)
    (tmp_path / "include").mkdir(exist_ok=True)
    return tmp_path


def test_this_tree_depends_one_way():
    result = run_check(ROOT)
    assert result.returncode == 0, result.stdout


@pytest.mark.parametrize(
    "file, include",
    [
        ("src/link/worker.cpp", "arm/arm_impl.h"),
        ("src/link/frame_output.h", "recording/recorder.h"),
        ("src/requests/tracker.cpp", "recording/record_sink.h"),
        ("src/recording/recorder.cpp", "arm/arm_impl.h"),
        ("src/requests/tracker.h", "link/tx_queue.h"),
        ("src/protocol/parser.cpp", "serial/serial_port.h"),
        ("src/serial/port.cpp", "protocol/frame.h"),
        ("include/tavrin/usb/arm.h", "link/command_slot.h"),
        ("src/os/thread_id.cpp", "serial/serial_error.h"),
        ("src/os/thread_name.h", "protocol/frame.h"),
    ],
    ids=["link-to-arm", "link-to-recording", "requests-to-recording", "recording-to-arm",
         "requests-to-link", "protocol-to-serial", "serial-to-protocol", "public-to-src",
         "os-to-serial", "os-to-protocol"],
)
def test_an_include_pointing_up_or_across_fails(tmp_path, file, include):
    tree = make_tree(tmp_path, {file: f'#include "{include}"\n'})
    result = run_check(tree)
    assert result.returncode == 1
    assert include in result.stdout


def test_includes_pointing_down_pass(tmp_path):
    tree = make_tree(
        tmp_path,
        {
            "src/arm/a.cpp": '#include "link/b.h"\n#include "protocol/c.h"\n#include "tavrin/usb/arm.h"\n',
            "src/arm/h.cpp": '#include "recording/i.h"\n',
            "src/recording/i.h": '#include "link/b.h"\n#include "tavrin/usb/arm_status.h"\n',
            "src/link/b.h": '#include "requests/d.h"\n#include "serial/e.h"\n',
            "src/serial/e.h": '#include "os/f.h"\n',
            "src/protocol/c.h": '#include "os/f.h"\n',
            "src/arm/g.cpp": '#include "os/f.h"\n',
            "python/m.cpp": '#include "tavrin/usb/arm.h"\n',
        },
    )
    assert run_check(tree).returncode == 0


PLATFORM_CONDITIONALS = ["#ifdef _WIN32", "#ifndef _WIN32", "#if defined(__linux__)",
                         "#elif defined(_WIN32)"]
CONDITIONAL_FOLDERS = {"src/os": True, "src/serial": True, "src/arm": False, "src/recording": False,
                       "src/link": False,
                       "src/requests": False, "src/protocol": False, "python": False,
                       "include/tavrin/usb": False}


@pytest.mark.parametrize("folder, allowed", CONDITIONAL_FOLDERS.items(), ids=CONDITIONAL_FOLDERS)
def test_only_os_and_serial_ask_which_platform_they_are_on(tmp_path, folder, allowed):
    files = {f"{folder}/f{i}.h": f"{condition}\n#endif\n"
             for i, condition in enumerate(PLATFORM_CONDITIONALS)}
    result = run_check(make_tree(tmp_path, files))
    assert (result.returncode == 0) == allowed, result.stdout
    if not allowed:
        assert all(name in result.stdout for name in files), result.stdout
