import time

import pytest



def mode_reported(probe, mode):
    return probe.wait_for_diagnostics(lambda s: dict((v.key, v.value) for v in s.values)
                                      ["mode"] == mode, f"diagnostics with mode {mode!r}")


# Each case: the driver's start_session, the calls made first, the service under test, its
# success, a part of its message and the arm's mode afterwards.
CASES = [
    (False, [], "start_session", True, "every joint in mit mode", "enabled"),
    (True, [], "stop_session", True, "session stopped", "idle"),
    (True, [], "emergency_stop", True, "emergency stop sent", "emergency stop"),
    (True, ["emergency_stop"], "clear_faults", True, "faults cleared", "enabled"),
    (True, [], "home", True, "homing", "enabled"),
    (False, [], "home", False, "no session is open", "idle"),
    (True, ["emergency_stop"], "home", False, "emergency stop is active", "emergency stop"),
]


@pytest.mark.parametrize(
    "start_session, before, service, success, message, mode", CASES,
    ids=["start_session", "stop_session", "emergency_stop", "clear_faults after a stop",
         "home", "home without a session", "home in an emergency stop"])
def test_service_says_what_happened(start_driver, tavrin_sim, probe, start_session, before,
                                    service, success, message, mode):
    start_driver(device=tavrin_sim.device, start_session=start_session)
    probe.positions()
    for call in before:
        assert probe.call(call).success, call
    response = probe.call(service)
    assert (response.success, message in response.message) == (success, True), \
        response.message
    mode_reported(probe, mode)


@pytest.mark.tavrin_sim(delay_us=800_000)
def test_a_service_waiting_for_the_controller_does_not_hold_up_joint_states(
        start_driver, tavrin_sim, probe):
    start_driver(device=tavrin_sim.device, start_session=False)
    probe.positions()
    asked = time.time()
    assert probe.call("clear_faults").success
    answered = time.time()
    assert answered - asked > 0.8
    # 300 or more at 500 Hz while the call waited; a node that waited in the publishing
    # thread would have sent none. Few are needed on a busy machine.
    during = [at for at, _ in probe.joint_states if asked + 0.1 < at < answered - 0.1]
    assert len(during) >= 10




@pytest.mark.tavrin_sim(delay_us=2_500_000)
def test_an_emergency_stop_is_not_held_up_by_a_request_waiting_for_the_controller(
        start_driver, tavrin_sim, probe):
    start_driver(device=tavrin_sim.device, start_session=False)
    probe.positions()
    waiting = probe.call_async("clear_faults")
    # The controller answers clear_faults after 2.5 s; the node gives up on it after 2 s.
    assert probe.call("emergency_stop").success
    assert not waiting.answered
    assert not waiting.answer().success


def test_a_node_whose_session_cannot_start_runs_on_for_the_services_to_mend(
        start_driver, tavrin_sim, probe):
    stopped = start_driver(device=tavrin_sim.device)
    probe.positions()
    assert probe.call("emergency_stop").success
    assert stopped.end() == 0
    start_driver(device=tavrin_sim.device)
    mode_reported(probe, "emergency stop")
    assert probe.call("clear_faults").success
    assert probe.call("start_session").success
    mode_reported(probe, "enabled")
