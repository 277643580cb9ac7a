import pytest

from tavrin_ros2.settings import DEFAULT_JOINT_NAMES

# The controller holds zero with a stiff loop that gravity bends by about a milliradian.
ZERO = 0.01


def test_a_homed_arm_reads_zeros_for_every_joint_and_the_gripper(driver, probe):
    assert probe.call("home").success
    positions = probe.wait_for_position(
        lambda q: all(abs(v) < ZERO for v in q[:6]), "all-zero joint positions")
    assert len(positions) == 7
    _, message = probe.joint_states[-1]
    assert list(message.name) == DEFAULT_JOINT_NAMES
    assert len(message.velocity) == len(message.effort) == 7


@pytest.mark.driver(joint_names=["a1", "a2", "a3", "a4", "a5", "a6", "hand"])
def test_joint_names_come_from_the_parameter(driver, probe):
    probe.positions()
    assert list(probe.joint_states[-1][1].name) == ["a1", "a2", "a3", "a4", "a5", "a6", "hand"]


@pytest.mark.tavrin_sim(rate=20)
@pytest.mark.driver(publish_rate=500)
def test_each_message_comes_from_a_status_of_its_own(driver, probe):
    # 25 ticks per status: a driver that published on every tick would send 500 a second.
    seen = len(probe.joint_states)

    def three_seconds():
        window = probe.joint_states[seen:]
        return window if len(window) > 1 and window[-1][0] - window[0][0] >= 3.0 else None
    window = probe.wait_for("3 s of joint_states", three_seconds)
    assert len(window) / (window[-1][0] - window[0][0]) <= 30


def test_stamps_are_the_node_clock_and_never_go_back(driver, probe):
    probe.wait_for("100 joint_states", lambda: len(probe.joint_states) >= 100 or None)
    received = list(probe.joint_states)
    stamps = [m.header.stamp.sec + m.header.stamp.nanosec * 1e-9 for _, m in received]
    assert stamps == sorted(stamps)
    # The node and the test share the system clock: a stamp is a moment before receipt.
    assert all(0.0 <= at - stamp < 5.0 for (at, _), stamp in zip(received, stamps))


def stamp_rate(messages):
    stamps = [m.header.stamp.sec + m.header.stamp.nanosec * 1e-9 for _, m in messages]
    return (len(stamps) - 1) / (stamps[-1] - stamps[0])


# Bounds far apart, for a busy machine: they tell the rates apart, the benchmark measures them.
@pytest.mark.parametrize("rate, lowest, highest", [(50, 25, 55), (500, 60, 1000)],
                         ids=["50 Hz", "500 Hz"])
def test_joint_states_come_at_the_publish_rate(start_driver, tavrin_sim, probe, rate, lowest,
                                               highest):
    start_driver(device=tavrin_sim.device, publish_rate=rate)
    probe.positions()
    seen = len(probe.joint_states)
    window = probe.wait_for(f"{rate * 2} joint_states", lambda: probe.joint_states[
        seen:seen + rate * 2] if len(probe.joint_states) >= seen + rate * 2 else None)
    assert lowest <= stamp_rate(window) <= highest
