"""Run on the other host of test_two_hosts.py: receives joint_states, calls ~/home and waits
for the arm at zero, then prints what it saw as JSON."""

import json
import sys

from ros_probe import Probe

ZERO = 0.01


def main() -> None:
    probe = Probe(int(sys.argv[1]))
    try:
        received = len(probe.wait_for("100 joint_states", lambda: probe.joint_states[:100]
                                      if len(probe.joint_states) >= 100 else None))
        home = probe.call("home")
        at_zero = probe.wait_for_position(lambda q: all(abs(v) < ZERO for v in q[:6]),
                                          "the arm at zero")
        print(json.dumps({"received": received, "home": [home.success, home.message],
                          "at_zero": at_zero}))
    finally:
        probe.close()


if __name__ == "__main__":
    main()
