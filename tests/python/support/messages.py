"""The protocol's messages, written out once for the Python tests and benchmark clients.

Each message's id, name, payload size, whether its payload starts with a request id, its kind
and, for a request, the id of its response: the same table as the library's catalogue
(src/protocol/catalogue.h, which test_messages.py holds this against). Code that needs to
know what a message is asks this table, never its id's range or parity.
"""

from __future__ import annotations

import enum
from typing import NamedTuple


class Kind(enum.Enum):
    TELEMETRY = "telemetry"  # streamed by the controller unasked
    UNREAD_TELEMETRY = "unread telemetry"  # streamed by the controller, read by no one
    STREAMED_COMMAND = "streamed command"  # streamed by the host, never answered
    REQUEST = "request"  # asks the controller; answered by its response
    CONTROLLER_REQUEST = "controller request"  # asked by the controller of the host
    RESPONSE = "response"
    ACKNOWLEDGEMENT = "acknowledgement"

    @property
    def is_request(self) -> bool:
        """Carries a request id and expects a response; received, it is acknowledged."""
        return self in (Kind.REQUEST, Kind.CONTROLLER_REQUEST)


class Message(NamedTuple):
    command_id: int
    name: str
    payload_size: int
    carries_request_id: bool
    kind: Kind
    response_id: int  # for a request, the id of its response; 0 otherwise


CATALOGUE = (
    Message(0x6001, "ArmStatus", 120, False, Kind.TELEMETRY, 0),
    Message(0x6002, "Telemetry6002", 119, False, Kind.UNREAD_TELEMETRY, 0),
    Message(0x6003, "GripperStatus", 20, False, Kind.TELEMETRY, 0),
    Message(0x6103, "Request6103", 13, True, Kind.REQUEST, 0x6104),
    Message(0x6104, "Response6104", 5, True, Kind.RESPONSE, 0),
    Message(0x6105, "Request6105", 6, True, Kind.REQUEST, 0x6106),
    Message(0x6106, "Response6106", 5, True, Kind.RESPONSE, 0),
    Message(0x6107, "SetZero", 5, True, Kind.REQUEST, 0x6108),
    Message(0x6108, "SetZeroResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6109, "Request6109", 5, True, Kind.REQUEST, 0x610A),
    Message(0x610A, "Response610A", 5, True, Kind.RESPONSE, 0),
    Message(0x6201, "HomeAll", 5, True, Kind.REQUEST, 0x6202),
    Message(0x6202, "HomeAllResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6203, "Request6203", 5, True, Kind.REQUEST, 0x6204),
    Message(0x6204, "Response6204", 5, True, Kind.RESPONSE, 0),
    Message(0x6205, "ClearFaults", 5, True, Kind.REQUEST, 0x6206),
    Message(0x6206, "ClearFaultsResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6207, "Request6207", 12, True, Kind.REQUEST, 0x6208),
    Message(0x6208, "Response6208", 5, True, Kind.RESPONSE, 0),
    Message(0x6209, "Request6209", 5, True, Kind.REQUEST, 0x620A),
    Message(0x620A, "Response620A", 5, True, Kind.RESPONSE, 0),
    Message(0x620B, "Request620B", 5, True, Kind.REQUEST, 0x620C),
    Message(0x620C, "Response620C", 5, True, Kind.RESPONSE, 0),
    Message(0x620D, "Request620D", 5, True, Kind.CONTROLLER_REQUEST, 0x620E),
    Message(0x620E, "Response620E", 5, True, Kind.RESPONSE, 0),
    Message(0x620F, "UsbSessionStart", 5, True, Kind.REQUEST, 0x6210),
    Message(0x6210, "UsbSessionStartResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6211, "UsbSessionStop", 5, True, Kind.REQUEST, 0x6212),
    Message(0x6212, "UsbSessionStopResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6213, "GetMotorFeedback", 5, True, Kind.REQUEST, 0x6214),
    Message(0x6214, "GetMotorFeedbackResponse", 123, True, Kind.RESPONSE, 0),
    Message(0x6215, "SetMotorControlMode", 6, True, Kind.REQUEST, 0x6216),
    Message(0x6216, "SetMotorControlModeResponse", 5, True, Kind.RESPONSE, 0),
    Message(0x6301, "MitCommand", 127, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6303, "EmergencyStop", 1, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6305, "GripperCommand", 27, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6306, "PosvelCommand", 51, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6307, "VelocityCommand", 27, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6308, "HybridCommand", 75, False, Kind.STREAMED_COMMAND, 0),
    Message(0x6FF0, "Ack", 7, True, Kind.ACKNOWLEDGEMENT, 0),
)

BY_ID = {m.command_id: m for m in CATALOGUE}
# Command id by message name.
ID = {m.name: m.command_id for m in CATALOGUE}
