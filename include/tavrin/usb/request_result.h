#pragma once

#include <cstdint>

#include "tavrin/usb/refusal_status.h"

namespace tavrin::usb {

// How a service request ended, for a caller that wants to know why one failed.
enum class RequestOutcome : uint8_t {
  Success = 0,       // answered with status 0 (or with no status byte)
  Timeout = 1,       // connected, but no answer came in time
  NotConnected = 2,  // the arm was not connected, or its device was gone
  Refused = 3,       // answered with a non-zero status, in RequestResult::status
};

struct RequestResult {
  RequestOutcome outcome = RequestOutcome::Timeout;
  // The controller's status byte (see RefusalStatus); non-zero only when Refused.
  uint8_t status = 0;

  bool ok() const { return outcome == RequestOutcome::Success; }
};

}  // namespace tavrin::usb
