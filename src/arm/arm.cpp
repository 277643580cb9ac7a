/*
 * Forwards the public arm interface to a private implementation object, which keeps the
 * implementation's members out of the public header. Calls that wait for the controller's answer
 * go through the implementation's request object, while streaming commands, status reads and
 * recording go to the implementation itself. A caller connects first, and the implementation then
 * runs a worker thread until disconnect or destruction.
 */
#include "tavrin/usb/arm.h"

#include "arm/arm_impl.h"

namespace tavrin::usb {

// Building an arm stores the config; the device is opened by connect().
Arm::Arm(Config config) : impl(std::make_unique<Impl>(std::move(config))) {}
// Defaulted here because unique_ptr needs the complete Impl type to delete it. Destruction stops
// the worker and drops queued tasks unrun, whereas disconnect() runs them.
Arm::~Arm() = default;

// Returns true at once when already running. Otherwise it opens the device, starts the worker and
// waits until that thread has settled its priority. If the device cannot be opened or the thread
// cannot start, it returns false and leaves nothing open.
bool Arm::connect() {
  return impl->connect();
}
// Joins the worker, then runs leftover requests on the calling thread, so their callers see a
// failure now and not after their time-out.
void Arm::disconnect() {
  impl->disconnect();
}
// Needs fresh status as well as an open device, so it can be false although connect() succeeded.
bool Arm::isConnected() const {
  return impl->isConnected();
}
bool Arm::realtimeActive() const {
  return impl->realtimeActive();
}
std::error_code Arm::lastConnectError() const {
  return impl->lastConnectError();
}
const Arm::Config& Arm::config() const {
  return impl->settings();
}

// This and the six calls after it take a time-out, a keep_waiting callback and a place for the
// detailed result.
bool Arm::startSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                       RequestResult* result) {
  return impl->requests().startSession(timeout, keep_waiting, result);
}
bool Arm::stopSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                      RequestResult* result) {
  return impl->requests().stopSession(timeout, keep_waiting, result);
}
bool Arm::setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                              std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                              RequestResult* result) {
  return impl->requests().setMotorControlMode(joint_id, mode, timeout, keep_waiting, result);
}
MotorFeedbackArray Arm::getMotorFeedback(std::chrono::milliseconds timeout,
                                         const KeepWaiting& keep_waiting, RequestResult* result) {
  return impl->requests().getMotorFeedback(timeout, keep_waiting, result);
}
bool Arm::homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                  RequestResult* result) {
  return impl->requests().homeAll(timeout, keep_waiting, result);
}
bool Arm::clearFaults(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                      RequestResult* result) {
  return impl->requests().clearFaults(timeout, keep_waiting, result);
}
bool Arm::setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
                  const KeepWaiting& keep_waiting, RequestResult* result) {
  return impl->requests().setZero(joint_id, timeout, keep_waiting, result);
}

// The streaming commands return nothing, so a caller learns nothing here about whether one was
// sent.
void Arm::sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                         const float* kd, uint8_t control_mode) {
  impl->sendMitCommand(q, dq, tau, kp, kd, control_mode);
}
void Arm::sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask) {
  impl->sendPosvelCommand(q, dq, enabled_mask);
}
void Arm::sendVelocityCommand(const float* dq, uint8_t enabled_mask) {
  impl->sendVelocityCommand(dq, enabled_mask);
}
void Arm::sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                            uint8_t enabled_mask) {
  impl->sendHybridCommand(q, dq_limit, current_limit_norm, enabled_mask);
}
void Arm::sendGripperCommand(float q, float dq, float tau, float kp, float kd,
                             uint8_t control_mode) {
  impl->sendGripperCommand(q, dq, tau, kp, kd, control_mode);
}
void Arm::emergencyStop() {
  impl->emergencyStop();
}

// The const on these readers stops at the pointer: the compiler would let them change the
// implementation, so keeping them free of visible changes is up to Impl.
ArmStatus Arm::getArmStatus() const {
  return impl->getArmStatus();
}
GripperStatus Arm::getGripperStatus() const {
  return impl->getGripperStatus();
}
ArmStatusSample Arm::getArmStatusSample() const {
  return impl->getArmStatusSample();
}
StatusWait Arm::waitForArmStatus(uint64_t after, std::chrono::steady_clock::time_point deadline,
                                 ArmStatusSample& sample, WhileLost while_lost) const {
  return impl->waitForArmStatus(after, deadline, sample, while_lost);
}
LinkStats Arm::linkStats() const {
  return impl->linkStats();
}

// Starting a recording and dumping the black box report failure through the returned error code,
// not through lastConnectError().
std::error_code Arm::startRecording(const std::string& path) {
  return impl->startRecording(path);
}
void Arm::stopRecording() {
  impl->stopRecording();
}
std::error_code Arm::startBlackBox(std::chrono::milliseconds window) {
  return impl->startBlackBox(window);
}
void Arm::stopBlackBox() {
  impl->stopBlackBox();
}
std::error_code Arm::dumpBlackBox(const std::string& path) {
  return impl->dumpBlackBox(path);
}
RecordingStats Arm::recordingStats() const {
  return impl->recordingStats();
}

}  // namespace tavrin::usb
