import pytest

TARGET = 0.3
CLOSE = 0.02

# One command per test, not a stream: the arm must not hold before it has arrived.
pytestmark = pytest.mark.driver(command_timeout=600.0)


def test_a_command_moves_joint_1_and_joint_states_shows_it(driver, probe):
    probe.wait_for_command_subscriber()
    start = probe.positions()
    probe.command(["joint_1"], [TARGET])
    reached = probe.wait_for_position(lambda q: abs(q[0] - TARGET) < CLOSE,
                                      f"joint_1 at {TARGET} rad")
    # Joints the command does not name stay where they were.
    assert reached[1:6] == pytest.approx(start[1:6], abs=CLOSE)


@pytest.mark.driver(command_mode="position_velocity", command_timeout=600.0)
def test_position_velocity_mode_moves_only_the_named_joint(driver, probe):
    probe.wait_for_command_subscriber()
    start = probe.positions()
    probe.command(["joint_2"], [start[1] + TARGET], velocity=[1.0])
    reached = probe.wait_for_position(lambda q: abs(q[1] - start[1] - TARGET) < CLOSE,
                                      f"joint_2 {TARGET} rad further")
    assert reached[0] == pytest.approx(start[0], abs=CLOSE)


def test_a_command_for_the_gripper_moves_the_gripper(driver, probe):
    probe.wait_for_command_subscriber()
    probe.command(["gripper"], [0.5])
    probe.wait_for_position(lambda q: abs(q[6] - 0.5) < CLOSE, "the gripper at 0.5")


MALFORMED = [
    (["joint_1", "joint_7"], [0.5, 0.5], [], []),
    (["joint_1", "joint_2"], [0.5], [], []),
    (["joint_1"], [0.5], [1.0, 1.0], []),
    (["joint_1"], [float("nan")], [], []),
]


def test_malformed_commands_send_nothing_and_warn(driver, probe, tavrin_sim):
    probe.wait_for_command_subscriber()
    for names, position, velocity, effort in MALFORMED:
        probe.command(names, position, velocity, effort)
    # Messages of one publisher arrive in order: once this one has moved the arm, every
    # malformed one before it has been handled.
    probe.command(["joint_1"], [TARGET])
    probe.wait_for_position(lambda q: abs(q[0] - TARGET) < CLOSE, f"joint_1 at {TARGET} rad")
    assert driver.end() == 0
    assert tavrin_sim.stop()["received_MitCommand"] == 1
    assert "joint command rejected, nothing sent: it names unknown joints" in driver.log()
