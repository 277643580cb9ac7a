#include "arm_adapters.h"

#include "status_dicts.h"

namespace tavrin::usb::python {

bool startSession(Arm& arm, double timeout) {
  return arm.startSession(timeoutFromSeconds(timeout));
}

bool stopSession(Arm& arm, double timeout) {
  return arm.stopSession(timeoutFromSeconds(timeout));
}

void sendMitCommand(Arm& arm, const JointVector& q, const JointVector& dq, const JointVector& tau,
                    const JointVector& kp, const JointVector& kd, uint8_t control_mode) {
  const float* kd_values = jointValues(kd, "kd");
  const float* kp_values = jointValues(kp, "kp");
  const float* tau_values = jointValues(tau, "tau");
  const float* dq_values = jointValues(dq, "dq");
  const float* q_values = jointValues(q, "q");
  arm.sendMitCommand(q_values, dq_values, tau_values, kp_values, kd_values, control_mode);
}

bool setMotorControlMode(Arm& arm, uint8_t joint_id, const pybind11::object& mode, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return arm.setMotorControlMode(joint_id, motorControlMode(mode), duration);
}

void sendPosvelCommand(Arm& arm, const JointVector& q, const JointVector& dq,
                       uint8_t enabled_mask) {
  const float* dq_values = jointValues(dq, "dq");
  const float* q_values = jointValues(q, "q");
  arm.sendPosvelCommand(q_values, dq_values, enabled_mask);
}

void sendVelocityCommand(Arm& arm, const JointVector& dq, uint8_t enabled_mask) {
  arm.sendVelocityCommand(jointValues(dq, "dq"), enabled_mask);
}

void sendHybridCommand(Arm& arm, const JointVector& q, const JointVector& dq_limit,
                       const JointVector& current_limit_norm, uint8_t enabled_mask) {
  const float* current_values = jointValues(current_limit_norm, "current_limit_norm");
  const float* dq_limit_values = jointValues(dq_limit, "dq_limit");
  const float* q_values = jointValues(q, "q");
  arm.sendHybridCommand(q_values, dq_limit_values, current_values, enabled_mask);
}

void sendGripperCommand(Arm& arm, double q, double dq, double tau, double kp, double kd,
                        uint8_t control_mode) {
  arm.sendGripperCommand(static_cast<float>(q), static_cast<float>(dq), static_cast<float>(tau),
                         static_cast<float>(kp), static_cast<float>(kd), control_mode);
}

pybind11::dict getArmStatus(const Arm& arm) {
  return armStatusDict(arm.getArmStatus());
}

pybind11::dict getGripperStatus(const Arm& arm) {
  return gripperStatusDict(arm.getGripperStatus());
}

pybind11::dict getMotorFeedback(Arm& arm, double timeout) {
  return motorFeedbackDict(arm.getMotorFeedback(timeoutFromSeconds(timeout)));
}

bool homeAll(Arm& arm, double timeout) {
  return arm.homeAll(timeoutFromSeconds(timeout));
}

bool clearFaults(Arm& arm, double timeout) {
  return arm.clearFaults(timeoutFromSeconds(timeout));
}

bool setZero(Arm& arm, uint8_t joint_id, double timeout) {
  return arm.setZero(joint_id, timeoutFromSeconds(timeout));
}

}  // namespace tavrin::usb::python
