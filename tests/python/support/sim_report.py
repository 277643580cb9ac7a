"""What a simulator's report (tavrin_sim.Simulator.report) says beyond its counters."""


def first_received(report: str) -> str:
    """The name of the first frame the simulator received; "" if none."""
    for line in report.splitlines():
        name, colon, value = line.strip().partition(": ")
        if colon and name == "first received":
            return value
    return ""
