/*
 * Fixes the byte layout of the motor feedback, one packed 17-byte record per motor and seven in a
 * row, and checks it at compile time.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrin/usb/wire_record.h"

namespace tavrin::usb {

#pragma pack(push, 1)
struct MotorFeedback {
  // The three bit-fields share one byte (3 + 4 + 1 bits), so joint_id holds 0 to 7 and
  // position_rad starts at offset 1, unaligned.
  uint8_t joint_id : 3;
  uint8_t device_status : 4;
  uint8_t enabled : 1;
  float position_rad;
  float speed_rad_s;
  float torque_nm;
  float temp_c;
};

// The six joints' motors, then the gripper's.
struct MotorFeedbackArray {
  MotorFeedback motors[7];
};
#pragma pack(pop)

static_assert(sizeof(MotorFeedback) == 17);
static_assert(offsetof(MotorFeedback, position_rad) == 1);
static_assert(offsetof(MotorFeedback, speed_rad_s) == 5);
static_assert(offsetof(MotorFeedback, torque_nm) == 9);
static_assert(offsetof(MotorFeedback, temp_c) == 13);

// 7 records of 17 bytes, with no padding between them.
static_assert(sizeof(MotorFeedbackArray) == 119);

}  // namespace tavrin::usb
