from diagnostic_msgs.msg import DiagnosticStatus


def values(status):
    return {v.key: v.value for v in status.values}


def test_diagnostics_turn_error_when_the_controller_goes_and_ok_when_it_is_back(
        driver, probe, tavrin_sim):
    ok = probe.wait_for_diagnostics(lambda s: s.level == DiagnosticStatus.OK, "an OK report")
    assert values(ok)["mode"] == "enabled" and values(ok)["connects"] == "1"
    assert ok.hardware_id == tavrin_sim.device

    tavrin_sim.kill()
    error = probe.wait_for_diagnostics(lambda s: s.level == DiagnosticStatus.ERROR,
                                       "an ERROR report")
    assert error.message in ("arm disconnected", "no status for 1.0 s") or \
        error.message.startswith("no status for")

    tavrin_sim.restart()
    back = probe.wait_for_diagnostics(
        lambda s: s.level == DiagnosticStatus.OK and values(s)["mode"] == "enabled",
        "an OK report with the session open again")
    assert int(values(back)["connects"]) >= 2


