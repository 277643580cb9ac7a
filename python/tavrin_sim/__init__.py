"""The simulated controller for testing control programs: `Simulator` runs tavrin-sim, which
this package installs beside the tavrin_usb module; its pytest plugin adds the fixtures
`tavrin_sim` and `tavrin_arm` and the marker ``@pytest.mark.tavrin_sim(**options)``."""

from tavrin_sim._simulator import (
    EXECUTABLE_ENV,
    Simulator,
    SimulatorError,
    SimulatorNotFoundError,
    SimulatorStartError,
    find_executable,
    parse_counters,
)

__all__ = [
    "EXECUTABLE_ENV",
    "Simulator",
    "SimulatorError",
    "SimulatorNotFoundError",
    "SimulatorStartError",
    "find_executable",
    "parse_counters",
]
