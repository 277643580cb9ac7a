#include <array>
#include <cstring>

#include "arm/arm_impl.h"
#include "arm/time_step.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"

namespace tavrin::usb {
namespace {

constexpr size_t kJointBytes = 6 * sizeof(float);
constexpr uint8_t kJointMask = 0x3F;  // bits 6 and 7 are never sent

float clampTo(float value, float low, float high) {
  // Comparisons are false for NaN, so NaN passes unchanged.
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

void Arm::Impl::sendMitCommand(const float* q, const float* dq, const float* tau,
                               const float* kp, const float* kd, uint8_t control_mode) {
  uint8_t payload[CommandSlot::kMitSize];
  std::memcpy(payload, q, kJointBytes);
  std::memcpy(payload + 24, dq, kJointBytes);
  std::memcpy(payload + 48, tau, kJointBytes);
  std::memcpy(payload + 72, kp, kJointBytes);
  std::memcpy(payload + 96, kd, kJointBytes);
  storeLe32(payload + 120, timeStepMicros(last_mit_time, std::chrono::steady_clock::now()));
  storeLe16(payload + 124, command_seq++);
  payload[126] = control_mode;

  std::lock_guard lock(command_mutex);
  std::memcpy(slot.mit, payload, sizeof payload);
  slot.pending_kind = CommandSlot::Mit;
  tasks.notifyOne();
}

void Arm::Impl::sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask) {
  const uint16_t seq = command_seq++;
  std::lock_guard lock(command_mutex);
  std::memcpy(slot.posvel, q, kJointBytes);
  std::memcpy(slot.posvel + 24, dq, kJointBytes);
  slot.posvel[48] = enabled_mask & kJointMask;
  storeLe16(slot.posvel + 49, seq);
  slot.pending_kind = CommandSlot::Posvel;
  tasks.notifyOne();
}

void Arm::Impl::sendVelocityCommand(const float* dq, uint8_t enabled_mask) {
  const uint16_t seq = command_seq++;
  std::lock_guard lock(command_mutex);
  std::memcpy(slot.velocity, dq, kJointBytes);
  slot.velocity[24] = enabled_mask & kJointMask;
  storeLe16(slot.velocity + 25, seq);
  slot.pending_kind = CommandSlot::Velocity;
  tasks.notifyOne();
}

void Arm::Impl::sendHybridCommand(const float* q, const float* dq_limit,
                                  const float* current_limit_norm, uint8_t enabled_mask) {
  float limits[6];
  float currents[6];
  for (int i = 0; i < 6; ++i) {
    limits[i] = clampTo(dq_limit[i], 0.0f, 100.0f);
    currents[i] = clampTo(current_limit_norm[i], 0.0f, 1.0f);
  }
  const uint16_t seq = command_seq++;
  std::lock_guard lock(command_mutex);
  std::memcpy(slot.hybrid, q, kJointBytes);
  std::memcpy(slot.hybrid + 24, limits, kJointBytes);
  std::memcpy(slot.hybrid + 48, currents, kJointBytes);
  slot.hybrid[72] = enabled_mask & kJointMask;
  storeLe16(slot.hybrid + 73, seq);
  slot.pending_kind = CommandSlot::Hybrid;
  tasks.notifyOne();
}

void Arm::Impl::sendGripperCommand(float q, float dq, float tau, float kp, float kd,
                                   uint8_t control_mode) {
  std::array<uint8_t, 27> payload{};
  const float values[5] = {q, dq, tau, kp, kd};
  std::memcpy(payload.data(), values, sizeof values);
  storeLe32(payload.data() + 20,
            timeStepMicros(last_gripper_time, std::chrono::steady_clock::now()));
  storeLe16(payload.data() + 24, gripper_seq++);
  payload[26] = control_mode;
  post([this, payload] {
    uint8_t frame[kMaxFrame];
    writeDirect(frame, buildFrame(0, command::GripperCommand, payload.data(), payload.size(),
                                  frame));
  });
}

void Arm::Impl::emergencyStop() {
  post([this] {
    const uint8_t payload[1] = {0};
    uint8_t frame[kMaxFrame];
    writeDirect(frame, buildFrame(0, command::EmergencyStop, payload, sizeof payload, frame));
  });
}

}  // namespace tavrin::usb
