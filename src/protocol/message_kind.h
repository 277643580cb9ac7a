#pragma once

#include <cstdint>

namespace tavrin::usb {

// What a message is, which decides how it is routed on receipt and whether a queued copy may
// be discarded.
enum class MessageKind : uint8_t {
  Telemetry,          // streamed by the controller unasked; handed to its handler
  UnreadTelemetry,    // streamed by the controller unasked; dropped on receipt
  StreamedCommand,    // streamed by the host, never answered; handed to its handler if received
  Request,            // asks the controller; answered by the message at its response_id
  ControllerRequest,  // asked by the controller of the host; answered the same way
  Response,           // answers the request one id below it
  Acknowledgement,    // confirms that a request arrived
  Unknown,            // an id outside the catalogue that no kind above covers; dropped
};

// Streamed by the controller unasked: a queued copy may be discarded to make room.
constexpr bool isTelemetry(MessageKind kind) {
  return kind == MessageKind::Telemetry || kind == MessageKind::UnreadTelemetry;
}

// Carries a request id and expects a response; received, it is acknowledged.
constexpr bool isRequest(MessageKind kind) {
  return kind == MessageKind::Request || kind == MessageKind::ControllerRequest;
}

}  // namespace tavrin::usb
