import signal

import pytest


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["Ctrl-C", "SIGTERM"])
@pytest.mark.parametrize("start_session, stops", [(True, 1), (False, 0)],
                         ids=["session it opened", "no session of its own"])
def test_a_signal_stops_the_session_it_opened_and_exits_0(start_driver, tavrin_sim, probe,
                                                          signum, start_session, stops):
    driver = start_driver(device=tavrin_sim.device, start_session=start_session)
    probe.positions()
    assert driver.end(signum) == 0, driver.log()
    counters = tavrin_sim.stop()
    assert counters.get("received_UsbSessionStop", 0) == stops
    assert "Traceback" not in driver.log()
