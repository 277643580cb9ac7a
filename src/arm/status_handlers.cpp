/*
 * Installs the link handlers that turn incoming status messages into the arm's latest state, and
 * hands out copies of that state. Handlers and getters share status_mutex, so a reader gets a
 * whole struct, never one half overwritten.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arm/arm_impl.h"
#include "protocol/catalogue.h"

namespace tavrin::usb {

void Arm::Impl::registerHandlers() {
  link->registerHandler(
      command::ArmStatus, [this](uint16_t, uint32_t, const uint8_t* payload, size_t len) {
        // Checked before any field is read: a short payload changes neither state nor counters.
        if (len < sizeof(ArmStatus)) return;
        uint32_t seq = 0;
        std::memcpy(&seq, payload + offsetof(ArmStatus, seq), sizeof seq);
        arm_status_received.add();
        // Seq 5 followed by 9 adds 3.
        if (const uint64_t missed = status_gaps.missedBefore(seq); missed > 0) {
          arm_status_gaps.add(missed);
        }
        std::lock_guard lock(status_mutex);
        std::memcpy(&arm_status, payload, sizeof arm_status);
        // The gripper part is refreshed under the same lock, so both structs come from one message
        // here.
        std::memcpy(&gripper_status, payload + offsetof(ArmStatus, gripper), sizeof gripper_status);
        last_arm_status_time = std::chrono::steady_clock::now();
        last_arm_status_seen = last_arm_status_time;
      });
  link->registerHandler(command::GripperStatus,
                        [this](uint16_t, uint32_t, const uint8_t* payload, size_t len) {
                          if (len < sizeof(GripperStatus)) return;
                          std::lock_guard lock(status_mutex);
                          std::memcpy(&gripper_status, payload, sizeof gripper_status);
                        });
}

ArmStatus Arm::Impl::getArmStatus() const {
  std::lock_guard lock(status_mutex);
  return arm_status;
}

GripperStatus Arm::Impl::getGripperStatus() const {
  std::lock_guard lock(status_mutex);
  return gripper_status;
}

}  // namespace tavrin::usb
