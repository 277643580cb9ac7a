/*
 * Fixes the byte layout of the gripper's part of ArmStatus, with compile-time checks that stop the
 * build if a field moves.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrin/usb/wire_record.h"

namespace tavrin::usb {

#pragma pack(push, 1)
struct GripperStatus {
  float q;
  float dq;
  float tau;
  float temp_c;
  uint8_t enabled;  // non-zero = enabled
  uint8_t reserved[3];
};
#pragma pack(pop)

// Four 4-byte floats, the flag byte and three reserved bytes: 16 + 1 + 3 = 20.
static_assert(sizeof(GripperStatus) == 20);
static_assert(offsetof(GripperStatus, dq) == 4);
static_assert(offsetof(GripperStatus, tau) == 8);
static_assert(offsetof(GripperStatus, temp_c) == 12);
static_assert(offsetof(GripperStatus, enabled) == 16);

}  // namespace tavrin::usb
