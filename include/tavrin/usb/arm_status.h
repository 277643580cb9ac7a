/*
 * Fixes the byte layout of one status record: packing removes padding, and the assertions stop the
 * build if a field moves or the size changes from 120 bytes, the last 20 of which are the embedded
 * gripper record.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrin/usb/gripper_status.h"
#include "tavrin/usb/wire_record.h"

namespace tavrin::usb {

#pragma pack(push, 1)
struct ArmStatus {
  uint8_t mode;  // controller mode, reported as is
  uint8_t reserved0[3];
  uint32_t seq;           // controller's status counter
  uint64_t timestamp_us;  // controller clock
  float q[6];
  float dq[6];
  float tau[6];
  uint8_t reserved1[12];
  GripperStatus gripper;
};
#pragma pack(pop)

static_assert(sizeof(ArmStatus) == 120);
static_assert(offsetof(ArmStatus, seq) == 4);
static_assert(offsetof(ArmStatus, timestamp_us) == 8);
static_assert(offsetof(ArmStatus, q) == 16);
static_assert(offsetof(ArmStatus, dq) == 40);
static_assert(offsetof(ArmStatus, tau) == 64);
static_assert(offsetof(ArmStatus, gripper) == 100);

}  // namespace tavrin::usb
