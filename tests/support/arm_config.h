#pragma once

#include <string>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::testing {

// The default configuration aimed at `device`.
inline Arm::Config configFor(const std::string& device) {
  Arm::Config config;
  config.device = device;
  return config;
}

}  // namespace tavrin::usb::testing
