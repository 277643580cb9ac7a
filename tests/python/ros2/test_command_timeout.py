import threading

import pytest

from ros_probe import DEADLINE

# No stiffness on joint_1: a velocity set-point alone drives it on until something stops it.
DRIFTING = dict(kp=[0.0, 80.0, 60.0, 20.0, 15.0, 20.0, 5.0])
AT_REST = 0.01  # rad/s
ZERO = 0.01  # rad


def rest_after(probe, seen):
    """The joint_1 position of the first joint_states after `seen` that shows it at rest."""
    def found():
        for _, message in probe.joint_states[seen:]:
            if abs(message.velocity[0]) < AT_REST and abs(message.position[0]) > ZERO:
                return message.position[0]
        return None
    return probe.wait_for("joint_1 at rest", found)


@pytest.mark.driver(command_timeout=0.1, **DRIFTING)
def test_a_command_stream_that_stops_leaves_the_arm_holding_where_it_is(driver, probe):
    probe.wait_for_command_subscriber()
    probe.command(["joint_1"], [0.0], velocity=[0.5])
    probe.wait_for_position(lambda q: q[0] > 0.02, "joint_1 moving")
    rest = rest_after(probe, len(probe.joint_states))
    # Held a tenth of a second after the command, not at the hard stop 3.1 rad away.
    assert 0.0 < rest < 0.5
    seen = len(probe.joint_states)
    probe.wait_for("a second of joint_states", lambda: len(probe.joint_states) >= seen + 500
                   or None)
    assert all(abs(m.position[0] - rest) < 0.005 for _, m in probe.joint_states[seen:])

    # Until the next hold, a tenth of a second later: about 0.04 rad.
    probe.command(["joint_1"], [0.0], velocity=[-0.5])
    probe.wait_for_position(lambda q: q[0] < rest - 0.01, "joint_1 moving again")


@pytest.mark.parametrize("mode, held_by", [("mit", "received_MitCommand"),
                                             ("position_velocity", "received_PosvelCommand")],
                         ids=["MIT", "position-velocity"])
def test_the_hold_after_the_time_out_is_sent_once_then_nothing(start_driver, tavrin_sim, probe,
                                                              mode, held_by):
    driver = start_driver(device=tavrin_sim.device, command_mode=mode, command_timeout=0.1)
    probe.positions()
    probe.wait_for_command_subscriber()
    probe.command(["joint_1"], [0.3], velocity=[1.0])
    probe.wait_for_position(lambda q: q[0] > 0.02, "joint_1 moving")
    # A second of publishing ticks (500 Hz) after the hold fell due.
    seen = len(probe.joint_states)
    probe.wait_for("a second of joint_states", lambda: len(probe.joint_states) >= seen + 500
                   or None)
    assert driver.end() == 0, driver.log()
    # The command, then one hold.
    assert tavrin_sim.stop()[held_by] == 2


@pytest.mark.driver(command_timeout=0.4)
def test_after_home_the_arm_reaches_zero_and_stays_there(driver, probe):
    probe.wait_for_command_subscriber()
    streaming = threading.Event()
    streaming.set()

    def stream():
        # A commanding program at 50 Hz, stopped just before the arm is homed.
        while streaming.wait(0) and not probe.wait_for_nothing(0.02):
            probe.command(["joint_1"], [0.3])

    streamer = threading.Thread(target=stream)
    streamer.start()
    try:
        probe.wait_for_position(lambda q: q[0] > 0.25, "joint_1 near 0.3 rad")
    finally:
        streaming.clear()
        streamer.join(DEADLINE)
    # The hold is due 0.4 s after the last command, while the controller is still homing.
    assert probe.call("home").success
    probe.wait_for_position(lambda q: all(abs(v) < ZERO for v in q[:6]), "the arm at zero")
    seen = len(probe.joint_states)
    probe.wait_for("1.5 s of joint_states", lambda: len(probe.joint_states) >= seen + 750
                   or None)
    assert all(abs(v) < ZERO for _, m in probe.joint_states[seen:] for v in m.position[:6])
