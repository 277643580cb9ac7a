#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace tavrin::usb {

// The single pending streaming command: one payload area per kind and the kind to send
// next. The latest command set before the worker takes the slot wins. Every member is
// guarded by the owner's command_mutex.
struct CommandSlot {
  enum Kind : uint8_t { None = 0, Mit = 1, Posvel = 2, Velocity = 3, Hybrid = 4 };

  static constexpr size_t kMitSize = 127;
  static constexpr size_t kPosvelSize = 51;
  static constexpr size_t kVelocitySize = 27;
  static constexpr size_t kHybridSize = 75;

  uint8_t pending_kind = None;
  uint8_t mit[kMitSize] = {};
  uint8_t posvel[kPosvelSize] = {};
  uint8_t velocity[kVelocitySize] = {};
  uint8_t hybrid[kHybridSize] = {};

  // Frames the pending command with sequence byte 0 into `out` (kMaxFrame bytes), clears
  // pending_kind and returns the frame length; 0 when nothing is pending.
  size_t takeFrame(uint8_t* out);
};

}  // namespace tavrin::usb
