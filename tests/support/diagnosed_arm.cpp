#include "support/diagnosed_arm.h"

#include <utility>

#include "arm/arm_impl.h"

namespace tavrin::usb::testing {

DiagnosedArm::DiagnosedArm(Arm::Config config)
    : impl_(std::make_unique<Arm::Impl>(std::move(config))) {}

DiagnosedArm::~DiagnosedArm() = default;

bool DiagnosedArm::connect() {
  return impl_->connect();
}

bool DiagnosedArm::isConnected() const {
  return impl_->isConnected();
}

void DiagnosedArm::post(std::function<void()> task) {
  impl_->post(std::move(task));
}

bool DiagnosedArm::homeAll(std::chrono::milliseconds timeout) {
  return impl_->homeAll(timeout);
}

void DiagnosedArm::sendMitCommand(const float* q, const float* dq, const float* tau,
                                  const float* kp, const float* kd, uint8_t control_mode) {
  impl_->sendMitCommand(q, dq, tau, kp, kd, control_mode);
}

ArmStatus DiagnosedArm::getArmStatus() const {
  return impl_->getArmStatus();
}

uint64_t DiagnosedArm::receivedChunksDropped() const {
  return impl_->receivedChunksDropped();
}

}  // namespace tavrin::usb::testing
