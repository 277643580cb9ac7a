/*
 * Turns the caller's set-points into command payloads and leaves them with `commands` for sending.
 * Each joint command is encoded into a local buffer and handed over with its slot kind, which
 * tells how the bytes are to be read. The four joint kinds draw on one sequence counter and the
 * gripper on its own, so switching between joint modes continues the same numbering.
 */
#include <cstdint>

#include "arm/arm_impl.h"
#include "protocol/streaming_payloads.h"

namespace tavrin::usb {
namespace {

float clampTo(float value, float low, float high) {
  // Comparisons are false for NaN, so NaN passes unchanged.
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

void Arm::Impl::sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                               const float* kd, uint8_t control_mode) {
  uint8_t payload[kMitCommandSize];
  // Taken once per call, since the step is measured from one command to the next.
  const uint32_t dt_us = commands.mitTimeStep(std::chrono::steady_clock::now());
  encodeMitCommand(payload, q, dq, tau, kp, kd, dt_us, commands.nextJointSeq(), control_mode);
  commands.setJointCommand(CommandSlot::Mit, payload);
}

void Arm::Impl::sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask) {
  uint8_t payload[kPosvelCommandSize];
  encodePosvelCommand(payload, q, dq, enabled_mask, commands.nextJointSeq());
  commands.setJointCommand(CommandSlot::Posvel, payload);
}

void Arm::Impl::sendVelocityCommand(const float* dq, uint8_t enabled_mask) {
  uint8_t payload[kVelocityCommandSize];
  encodeVelocityCommand(payload, dq, enabled_mask, commands.nextJointSeq());
  commands.setJointCommand(CommandSlot::Velocity, payload);
}

void Arm::Impl::sendHybridCommand(const float* q, const float* dq_limit,
                                  const float* current_limit_norm, uint8_t enabled_mask) {
  float limits[6];
  float currents[6];
  // Clamped into copies, as the caller's arrays are const: a dq_limit of 150 goes out as 100 and
  // one of -2 as 0, while a current limit of 1.5 becomes 1.
  for (int i = 0; i < 6; ++i) {
    limits[i] = clampTo(dq_limit[i], 0.0f, 100.0f);
    currents[i] = clampTo(current_limit_norm[i], 0.0f, 1.0f);
  }
  uint8_t payload[kHybridCommandSize];
  encodeHybridCommand(payload, q, limits, currents, enabled_mask, commands.nextJointSeq());
  commands.setJointCommand(CommandSlot::Hybrid, payload);
}

void Arm::Impl::sendGripperCommand(float q, float dq, float tau, float kp, float kd,
                                   uint8_t control_mode) {
  uint8_t payload[kGripperCommandSize];
  // The gripper has a time step of its own, apart from the joint stream's.
  const uint32_t dt_us = commands.gripperTimeStep(std::chrono::steady_clock::now());
  encodeGripperCommand(payload, q, dq, tau, kp, kd, dt_us, commands.nextGripperSeq(), control_mode);
  commands.setGripperCommand(payload);
}

void Arm::Impl::emergencyStop() {
  commands.setEmergencyStop();
}

}  // namespace tavrin::usb
