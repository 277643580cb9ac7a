#pragma once

#include <chrono>

namespace tavrin::usb {

// Telemetry counts as live while the last ArmStatus is less than one second old.
inline bool statusIsFresh(std::chrono::steady_clock::time_point last_arm_status,
                          std::chrono::steady_clock::time_point now) {
  return now - last_arm_status < std::chrono::seconds(1);
}

}  // namespace tavrin::usb
