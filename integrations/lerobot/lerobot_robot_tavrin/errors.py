"""What connect and send_action raise besides LeRobot's own DeviceNotConnectedError and
DeviceAlreadyConnectedError: each message names the port and what to do."""


class ArmPortError(ConnectionError):
    """The port could not be opened: no such device, no permission, or no serial device."""


class ArmNotAnsweringError(ConnectionError):
    """The port opened, but the arm's controller sent no status or answered no request."""


class ArmEmergencyStopError(RuntimeError):
    """The arm is in emergency stop: it takes no motion until its faults are cleared."""


class ArmRefusedError(RuntimeError):
    """The arm's controller refused a request (its session ended, or a mode it does not know)."""
