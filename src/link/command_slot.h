#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/streaming_payloads.h"

namespace tavrin::usb {

// The single pending streaming command: one payload area per kind and the kind to send
// next. The latest command set before the worker takes the slot wins. The slot has no lock of
// its own: its owner holds command_mutex around every call and every member access.
struct CommandSlot {
  enum Kind : uint8_t { None = 0, Mit = 1, Posvel = 2, Velocity = 3, Hybrid = 4 };

  static constexpr size_t kMitSize = kMitCommandSize;
  static constexpr size_t kPosvelSize = kPosvelCommandSize;
  static constexpr size_t kVelocitySize = kVelocityCommandSize;
  static constexpr size_t kHybridSize = kHybridCommandSize;
  static_assert(kMitSize + kFrameOverhead <= kMaxFrame);

  uint8_t pending_kind = None;           // guarded by command_mutex
  uint8_t mit[kMitSize] = {};            // guarded by command_mutex
  uint8_t posvel[kPosvelSize] = {};      // guarded by command_mutex
  uint8_t velocity[kVelocitySize] = {};  // guarded by command_mutex
  uint8_t hybrid[kHybridSize] = {};      // guarded by command_mutex

  // Copies a complete payload of `kind` (its k...Size bytes) into its area and makes it the
  // pending command.
  void set(Kind kind, const uint8_t* payload);

  // Frames the pending command with sequence byte 0 into `out` (kMaxFrame bytes), clears
  // pending_kind and returns the frame length; 0 when nothing is pending.
  size_t takeFrame(uint8_t* out);
};

}  // namespace tavrin::usb
