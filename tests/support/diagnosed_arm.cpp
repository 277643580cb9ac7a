/*
 * Forwards a small set of calls to the library's arm implementation, which it owns directly
 * instead of through Arm, so that tests can also post tasks and read the link's statistics.
 */
#include "support/diagnosed_arm.h"

#include <utility>

#include "support/arm_internals.h"

namespace tavrin::usb::testing {

// Defined here so that only this source needs the internal headers.
struct DiagnosedArm::Held {
  explicit Held(Arm::Config config) : impl(std::move(config)) {}
  ArmImpl impl;  // any thread, as each call allows
};

DiagnosedArm::DiagnosedArm(Arm::Config config) : held_(std::make_unique<Held>(std::move(config))) {}

// Defaulted here, where Held is complete, because destroying the owned Held needs its full type.
DiagnosedArm::~DiagnosedArm() = default;

bool DiagnosedArm::connect() {
  return held_->impl.connect();
}

bool DiagnosedArm::isConnected() const {
  return held_->impl.isConnected();
}

void DiagnosedArm::post(std::function<void()> task) {
  held_->impl.post(std::move(task));
}

bool DiagnosedArm::homeAll(std::chrono::milliseconds timeout) {
  return held_->impl.requests().homeAll(timeout);
}

void DiagnosedArm::sendMitCommand(const float* q, const float* dq, const float* tau,
                                  const float* kp, const float* kd, uint8_t control_mode) {
  held_->impl.sendMitCommand(q, dq, tau, kp, kd, control_mode);
}

ArmStatus DiagnosedArm::getArmStatus() const {
  return held_->impl.getArmStatus();
}

uint64_t DiagnosedArm::receivedChunksDropped() const {
  return held_->impl.linkStats().chunks_dropped;
}

}  // namespace tavrin::usb::testing
