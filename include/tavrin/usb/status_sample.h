#pragma once

#include <chrono>
#include <cstdint>

#include "tavrin/usb/arm_status.h"

namespace tavrin::usb {

// An ArmStatus with its place in what the host received: `number` counts the ArmStatus messages
// this Arm has received (1 for the first, 0 before any), over every connection, and
// `received_at` is when the host received it.
struct ArmStatusSample {
  ArmStatus status{};
  uint64_t number = 0;
  std::chrono::steady_clock::time_point received_at{};
};

// How a wait for a newer ArmStatus ended.
enum class StatusWait : uint8_t {
  Fresh = 0,         // one newer than asked for has arrived
  TimedOut = 1,      // none by the deadline
  Disconnected = 2,  // the arm is not connected (never was, or disconnect() was called)
  // The device went away (a read or write found it gone) and no ArmStatus has come since:
  // without auto_reconnect until disconnect(), with it until the device is back and talks.
  DeviceLost = 3,
};

// What a wait for a newer ArmStatus does while the device is lost.
enum class WhileLost : uint8_t {
  End = 0,   // ends at once with StatusWait::DeviceLost
  Wait = 1,  // waits on for the device to come back (auto_reconnect) and send a status
};

}  // namespace tavrin::usb
