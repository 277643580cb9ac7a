#pragma once

#include <cstdint>

namespace tavrin::usb {

// The status bytes a controller refuses a request with.
enum class RefusalStatus : uint8_t {
  BadArgument = 1,          // a joint id or mode out of range
  NoSession = 2,            // the request needs an open session
  EmergencyStopActive = 3,  // refused until the faults are cleared
  NotSupported = 4,         // a request this controller does not implement
};

}  // namespace tavrin::usb
