#pragma once

#include <cstdint>

namespace tavrin::usb {

// How a service request ended, for a caller that wants to know why one failed.
enum class RequestOutcome : uint8_t {
  Success = 0,       // answered with status 0 (or with no status byte)
  Timeout = 1,       // connected, but no answer came in time
  NotConnected = 2,  // the arm was not connected, or its device was gone
  Refused = 3,       // answered with a non-zero status, in RequestResult::status
};

// The status bytes a controller refuses a request with.
enum class RefusalStatus : uint8_t {
  BadArgument = 1,          // a joint id or mode out of range
  NoSession = 2,            // the request needs an open session
  EmergencyStopActive = 3,  // refused until the faults are cleared
  NotSupported = 4,         // a request this controller does not implement
};

struct RequestResult {
  RequestOutcome outcome = RequestOutcome::Timeout;
  uint8_t status = 0;  // the controller's status byte; non-zero only when Refused

  bool ok() const { return outcome == RequestOutcome::Success; }
};

}  // namespace tavrin::usb
