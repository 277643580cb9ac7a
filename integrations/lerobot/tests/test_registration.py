"""LeRobot finds the plugin as its scripts do, and its command line fills the configs."""

from __future__ import annotations

import subprocess
import sys

import draccus
import pytest

from lerobot_robot_tavrin import TavrinFollowerConfig, TavrinLeaderConfig

DISCOVERY = """
from pathlib import Path

from lerobot.robots import RobotConfig, make_robot_from_config
from lerobot.teleoperators import TeleoperatorConfig, make_teleoperator_from_config
from lerobot.utils.import_utils import register_third_party_plugins

register_third_party_plugins()
robot = make_robot_from_config(
    RobotConfig.get_choice_class("tavrin")(port="/dev/null", calibration_dir=Path({folder!r})))
teleop = make_teleoperator_from_config(
    TeleoperatorConfig.get_choice_class("tavrin_leader")(port="/dev/null",
                                                         calibration_dir=Path({folder!r})))
print(type(robot).__qualname__, type(teleop).__qualname__)
"""


def test_lerobot_imports_the_installed_plugin_and_makes_both_devices(tmp_path):
    # A fresh interpreter, as a LeRobot script starts: the types exist only once LeRobot's own
    # discovery has imported the installed distribution by its name.
    result = subprocess.run([sys.executable, "-c", DISCOVERY.format(folder=str(tmp_path))],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["TavrinFollower", "TavrinLeader"]


def test_command_line_sets_the_followers_fields():
    config = draccus.parse(config_class=TavrinFollowerConfig, args=[
        "--port=/dev/serial/by-id/usb-arm", "--id=right", "--kp=[1,2,3,4,5,6,7]",
        "--kd=[0,0,0,0,0,0,0.5]", '--max_relative_target={"joint_1": 0.1, "gripper": 0.5}',
        "--use_gripper=false", "--disable_torque_on_disconnect=false",
        "--with_velocity_and_effort=true", "--stream_hz=0", "--max_speed=1.5",
        "--timeout_s=2"])
    assert (config.port, config.id, config.type) == ("/dev/serial/by-id/usb-arm", "right",
                                                     "tavrin")
    assert config.kp == [1, 2, 3, 4, 5, 6, 7] and config.kd[6] == 0.5
    assert config.max_relative_target == {"joint_1": 0.1, "gripper": 0.5}
    assert not config.use_gripper and not config.disable_torque_on_disconnect
    assert config.with_velocity_and_effort
    assert (config.stream_hz, config.max_speed, config.timeout_s) == (0, 1.5, 2)
    assert config.cameras == {}
    one_limit = draccus.parse(config_class=TavrinFollowerConfig,
                              args=["--port=/dev/x", "--max_relative_target=0.2"])
    assert one_limit.max_relative_target == 0.2


def test_command_line_sets_the_leaders_fields():
    config = draccus.parse(config_class=TavrinLeaderConfig,
                           args=["--port=/dev/ttyACM1", "--use_gripper=false", "--timeout_s=3"])
    assert (config.port, config.use_gripper, config.timeout_s, config.type) == (
        "/dev/ttyACM1", False, 3, "tavrin_leader")


@pytest.mark.parametrize("options, complaint", [
    (dict(kp=[1.0] * 6), "kp needs 7 gains"),
    (dict(kd=[1.0] * 6 + [float("nan")]), "kd needs 7 gains"),
    (dict(kp=[1.0] * 6 + [-1.0]), "kp needs 7 gains"),
    (dict(stream_hz=5000), "stream_hz must be 0"),
    (dict(max_speed=0), "max_speed and timeout_s"),
], ids=["six gains", "a gain not finite", "a negative gain", "a rate too high", "no speed"])
def test_bad_follower_settings_are_refused_at_once(options, complaint):
    with pytest.raises(ValueError, match=complaint):
        TavrinFollowerConfig(port="/dev/x", **options)
