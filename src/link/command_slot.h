#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/streaming_payloads.h"
#include "protocol/tally.h"

namespace tavrin::usb {

// The streaming commands waiting to be written: the latest joint command (one payload area per
// kind and the kind to send next), the latest gripper command and whether an emergency stop is
// asked for. The latest command set before its writer (the streaming caller itself, or the
// worker) takes it wins, so nothing piles up however long the device is away (disconnected, or
// full). The slot has no lock of its own: its owner holds command_mutex around every call and
// every member access, but for reads of `superseded`, a tally any thread may read.
struct CommandSlot {
  enum Kind : uint8_t { None = 0, Mit = 1, Posvel = 2, Velocity = 3, Hybrid = 4 };

  static constexpr size_t kMitSize = kMitCommandSize;
  static constexpr size_t kPosvelSize = kPosvelCommandSize;
  static constexpr size_t kVelocitySize = kVelocityCommandSize;
  static constexpr size_t kHybridSize = kHybridCommandSize;
  static constexpr size_t kGripperSize = kGripperCommandSize;
  static_assert(kMitSize + kFrameOverhead <= kMaxFrame);

  uint8_t pending_kind = None;           // guarded by command_mutex
  uint8_t mit[kMitSize] = {};            // guarded by command_mutex
  uint8_t posvel[kPosvelSize] = {};      // guarded by command_mutex
  uint8_t velocity[kVelocitySize] = {};  // guarded by command_mutex
  uint8_t hybrid[kHybridSize] = {};      // guarded by command_mutex
  uint8_t gripper[kGripperSize] = {};    // guarded by command_mutex
  bool gripper_pending = false;          // guarded by command_mutex
  bool emergency_stop_pending = false;   // guarded by command_mutex
  // When the program made the pending commands: a set-point's age counts from there, however
  // long it waited for a device.
  std::chrono::steady_clock::time_point joint_made{};    // guarded by command_mutex
  std::chrono::steady_clock::time_point gripper_made{};  // guarded by command_mutex
  // Set-points replaced before their writer took them. Bumped under command_mutex, which orders
  // its writers; read by any thread.
  Tally superseded;

  // Copies a complete payload of `kind` (its k...Size bytes) into its area and makes it the
  // pending command, made at `made`.
  void set(Kind kind, const uint8_t* payload, std::chrono::steady_clock::time_point made);
  // Copies a complete GripperCommand payload in and makes it the pending gripper command.
  void setGripper(const uint8_t* payload, std::chrono::steady_clock::time_point made);
  // Asks for one emergency stop; asking again before it is taken changes nothing.
  void setEmergencyStop() { emergency_stop_pending = true; }

  // Forgets the pending joint and gripper commands, keeping an asked-for emergency stop.
  void dropStreamed() {
    pending_kind = None;
    gripper_pending = false;
  }

  // The pending joint command's message and payload; command_id 0 when none is pending.
  struct Payload {
    uint16_t command_id = 0;
    const uint8_t* bytes = nullptr;
    size_t len = 0;
  };
  Payload pendingJoint() const;

  // Each take frames what is pending with sequence byte 0 into `out` (kMaxFrame bytes), clears
  // it and returns the frame length; 0 when nothing is pending.
  size_t takeJointFrame(uint8_t* out);
  size_t takeGripperFrame(uint8_t* out);
  size_t takeEmergencyStopFrame(uint8_t* out);
};

}  // namespace tavrin::usb
