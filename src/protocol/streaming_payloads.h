#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/catalogue.h"

namespace tavrin::usb {

// Payloads of the streamed commands, which carry no request id. Joint arrays are six floats,
// joint 0 first; values go out as given except where a comment says otherwise.
inline constexpr size_t kMitCommandSize = 127;
inline constexpr size_t kPosvelCommandSize = 51;
inline constexpr size_t kVelocityCommandSize = 27;
inline constexpr size_t kHybridCommandSize = 75;
inline constexpr size_t kGripperCommandSize = 27;
inline constexpr size_t kEmergencyStopSize = 1;

static_assert(kMitCommandSize == cataloguedSize(command::MitCommand));
static_assert(kPosvelCommandSize == cataloguedSize(command::PosvelCommand));
static_assert(kVelocityCommandSize == cataloguedSize(command::VelocityCommand));
static_assert(kHybridCommandSize == cataloguedSize(command::HybridCommand));
static_assert(kGripperCommandSize == cataloguedSize(command::GripperCommand));
static_assert(kEmergencyStopSize == cataloguedSize(command::EmergencyStop));

// Only bits 0..5 of an enabled mask (one per joint) are ever sent.
inline constexpr uint8_t kJointMask = 0x3F;

void encodeMitCommand(uint8_t* out, const float* q, const float* dq, const float* tau,
                      const float* kp, const float* kd, uint32_t dt_us, uint16_t seq,
                      uint8_t control_mode);
void encodePosvelCommand(uint8_t* out, const float* q, const float* dq, uint8_t enabled_mask,
                         uint16_t seq);
void encodeVelocityCommand(uint8_t* out, const float* dq, uint8_t enabled_mask, uint16_t seq);
void encodeHybridCommand(uint8_t* out, const float* q, const float* dq_limit,
                         const float* current_limit_norm, uint8_t enabled_mask, uint16_t seq);
void encodeGripperCommand(uint8_t* out, float q, float dq, float tau, float kp, float kd,
                          uint32_t dt_us, uint16_t seq, uint8_t control_mode);

}  // namespace tavrin::usb
