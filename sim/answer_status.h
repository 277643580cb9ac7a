#pragma once

#include <cstdint>

namespace tavrin::sim {

// Status byte of the simulator's responses; 0 is success.
enum class AnswerStatus : uint8_t {
  Ok = 0,
  BadArgument = 1,       // joint id or mode out of range
  NoSession = 2,         // needs an open session
  EmergencyStopped = 3,  // refused until ClearFaults
  Unsupported = 4,       // a catalogued request this controller does not implement
};

}  // namespace tavrin::sim
