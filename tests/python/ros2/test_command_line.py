import subprocess
import sys

import pytest

from driver_process import command_line


def run_driver(*arguments, env, cwd=None):
    return subprocess.run([*command_line(), *arguments], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


@pytest.mark.parametrize("parameters, says", [
    ([], "the parameter device is required"),
    (["-p", "device:=/dev/null", "-p", "command_mode:=torque"], "command_mode must be one of"),
    (["-p", "device:=/dev/null", "-p", "publish_rate:=5000"], "at most the telemetry rate"),
    (["-p", "device:=/dev/null", "-p", "publish_rate:=0.001"], "at least 0.01 Hz"),
    (["-p", "device:=/dev/null", "-p", "kp:=[1.0, 2.0]"], "kp needs 7 gains"),
    (["-p", "device:=/dev/null", "-p", "joint_names:=[a, b]"], "joint_names needs 7"),
], ids=["no device", "unknown command mode", "rate above telemetry", "rate below the loop's",
        "too few gains", "too few names"])
def test_a_bad_parameter_ends_the_node_with_code_2_and_says_which(ros_env, parameters, says):
    result = run_driver("--ros-args", *parameters, env=ros_env)
    assert result.returncode == 2, result.stderr
    assert says in result.stderr


def test_a_device_that_cannot_be_opened_ends_the_node_with_the_reason(ros_env, tmp_path):
    result = run_driver("--ros-args", "-p", f"device:={tmp_path}/absent", env=ros_env)
    assert result.returncode == 1
    assert f"{tmp_path}/absent: No such file or directory" in result.stderr


def test_without_the_ros2_extra_it_says_in_one_line_how_to_install_it(ros_env, tmp_path):
    # A module of that name that fails to import, as an absent one does.
    (tmp_path / "rclpy.py").write_text("raise ImportError(\"No module named 'rclpy'\")\n")
    env = dict(ros_env, PYTHONPATH=f"{tmp_path}:{ros_env.get('PYTHONPATH', '')}")
    result = subprocess.run([sys.executable, "-m", "tavrin_ros2"], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and "pip install 'tavrin-usb[ros2]'" in lines[0]


def test_the_core_modules_do_not_import_rclpy(ros_env):
    script = ("import sys, tavrin_usb, tavrin_sim, tavrin_ros2, tavrin_ros2.cli; "
              "print(sorted(m for m in sys.modules if m.split('.')[0] == 'rclpy'))")
    result = subprocess.run([sys.executable, "-c", script], env=ros_env, capture_output=True,
                            text=True, timeout=60)
    assert result.stdout.strip() == "[]", result.stderr
