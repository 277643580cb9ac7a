#pragma once

#include <cstdint>

#include "arm/arm_impl.h"

namespace tavrin::usb {

// What the library's tests reach behind Arm: its implementation, which also runs tasks on the
// worker; the output's own count of set-points it dropped; whether a command awaits its writer.
struct ArmInternals {
  using Impl = Arm::Impl;

  // Held set-points the device never took while it took nothing. Any thread.
  static uint64_t setpointsDropped(const Impl& arm) {
    const OutputCounters& output = arm.link_counters.output;
    return output.setpoints_superseded.read() + output.setpoints_stale.read();
  }

  // A streamed command waits in the slot for its writer. Any thread.
  static bool commandPending(const Impl& arm) { return arm.commands.pending(); }
};

namespace testing {
using ArmImpl = ArmInternals::Impl;
}  // namespace testing

}  // namespace tavrin::usb
