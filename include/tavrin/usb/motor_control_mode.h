#pragma once

#include <cstdint>

namespace tavrin::usb {

// How one joint's motor follows its set-points.
enum class MotorControlMode : int32_t { MIT = 1, POSVEL = 2, VEL = 3, HYBRID = 4 };

}  // namespace tavrin::usb
