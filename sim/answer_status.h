#pragma once

#include <cstdint>

#include "tavrin/usb/refusal_status.h"

namespace tavrin::sim {

// Status byte of the simulator's responses; 0 is success, the refusals are the ones the
// library names.
enum class AnswerStatus : uint8_t {
  Ok = 0,
  // A joint id or mode out of range.
  BadArgument = static_cast<uint8_t>(usb::RefusalStatus::BadArgument),
  // Needs an open session.
  NoSession = static_cast<uint8_t>(usb::RefusalStatus::NoSession),
  // Refused until ClearFaults.
  EmergencyStopped = static_cast<uint8_t>(usb::RefusalStatus::EmergencyStopActive),
  // A catalogued request this controller does not implement.
  Unsupported = static_cast<uint8_t>(usb::RefusalStatus::NotSupported),
};

}  // namespace tavrin::sim
