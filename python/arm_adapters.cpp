/*
 * Stands between the Python methods of Arm and the library: arguments are converted, one library
 * call is made, and its result is turned back into a Python value. Calls that wait for the
 * controller go through serviceRequest, which runs them under waitInterruptibly and decides
 * whether a failure is raised or returned. Set-point commands skip that path and call the library
 * directly, and the status getters only wrap what the library returns in a dict. Python objects
 * are read before a wait and built after it, because the wait runs without the interpreter lock.
 */
#include "arm_adapters.h"

#include <string>
#include <system_error>

#include "interruptible_wait.h"
#include "request_errors.h"
#include "status_dicts.h"
#include "system_text.h"
#include "tavrin/usb/device_holder.h"

namespace tavrin::usb::python {
namespace {

// Runs one service request, `call(keep_waiting, result)`. With Config.raise_errors the library
// is asked why it failed and that is raised; otherwise the plain value comes back as specified.
template <typename Call>
auto serviceRequest(PythonArm& arm, const char* name, Call call) {
  // The null result pointer tells the library that nobody wants the reason, so a failure shows
  // only in the returned value.
  if (!arm.raise_errors) {
    return waitInterruptibly(
        [&](const Arm::KeepWaiting& keep_waiting) { return call(keep_waiting, nullptr); });
  }
  // Starts out as Timeout, so a call that came back without filling it in would count as failed,
  // not as a success.
  RequestResult result;
  auto value = waitInterruptibly(
      [&](const Arm::KeepWaiting& keep_waiting) { return call(keep_waiting, &result); });
  // The lambda filled `result` by reference, so it can be read only now that the wait is over. An
  // answer with status 2 (NoSession), for example, gives Refused: this line raises and `value` is
  // dropped.
  if (!result.ok()) raiseRequestError(result, name, arm.config().device);
  return value;
}

}  // namespace

bool startSession(PythonArm& arm, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return serviceRequest(arm, "start_session",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          // Capturing `duration` by reference is sound because serviceRequest runs
                          // the lambda to its end before it returns; the lambda must not be kept
                          // for later.
                          return arm.startSession(duration, keep_waiting, result);
                        });
}

bool stopSession(PythonArm& arm, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return serviceRequest(arm, "stop_session",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          return arm.stopSession(duration, keep_waiting, result);
                        });
}

void sendMitCommand(PythonArm& arm, const JointVector& q, const JointVector& dq,
                    const JointVector& tau, const JointVector& kp, const JointVector& kd,
                    uint8_t control_mode) {
  // Each vector is converted in a statement of its own, last argument first, which fixes the error
  // a caller sees: with both kd and q malformed, it is the one about kd. Written inside the call
  // below, the conversions would run in whatever order the compiler chose.
  const float* kd_values = jointValues(kd, "kd");
  const float* kp_values = jointValues(kp, "kp");
  const float* tau_values = jointValues(tau, "tau");
  const float* dq_values = jointValues(dq, "dq");
  const float* q_values = jointValues(q, "q");
  // No outcome is handed back to Python here, so raise_errors has no effect on this command or the
  // other set-point ones.
  arm.sendMitCommand(q_values, dq_values, tau_values, kp_values, kd_values, control_mode);
}

bool setMotorControlMode(PythonArm& arm, uint8_t joint_id, const pybind11::object& mode,
                         double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  // The mode object is read here and not inside the lambda, which runs while the interpreter lock
  // is released and so must not touch Python objects.
  const MotorControlMode control_mode = motorControlMode(mode);
  return serviceRequest(arm, "set_motor_control_mode",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          return arm.setMotorControlMode(joint_id, control_mode, duration,
                                                         keep_waiting, result);
                        });
}

void sendPosvelCommand(PythonArm& arm, const JointVector& q, const JointVector& dq,
                       uint8_t enabled_mask) {
  const float* dq_values = jointValues(dq, "dq");
  const float* q_values = jointValues(q, "q");
  arm.sendPosvelCommand(q_values, dq_values, enabled_mask);
}

void sendVelocityCommand(PythonArm& arm, const JointVector& dq, uint8_t enabled_mask) {
  arm.sendVelocityCommand(jointValues(dq, "dq"), enabled_mask);
}

void sendHybridCommand(PythonArm& arm, const JointVector& q, const JointVector& dq_limit,
                       const JointVector& current_limit_norm, uint8_t enabled_mask) {
  const float* current_values = jointValues(current_limit_norm, "current_limit_norm");
  const float* dq_limit_values = jointValues(dq_limit, "dq_limit");
  const float* q_values = jointValues(q, "q");
  arm.sendHybridCommand(q_values, dq_limit_values, current_values, enabled_mask);
}

void sendGripperCommand(PythonArm& arm, double q, double dq, double tau, double kp, double kd,
                        uint8_t control_mode) {
  // Python floats are doubles; narrowing keeps about seven significant digits, so 0.1 goes on as
  // roughly 0.100000001.
  arm.sendGripperCommand(static_cast<float>(q), static_cast<float>(dq), static_cast<float>(tau),
                         static_cast<float>(kp), static_cast<float>(kd), control_mode);
}

pybind11::dict getArmStatus(const PythonArm& arm) {
  return armStatusDict(arm.getArmStatus());
}

pybind11::dict getGripperStatus(const PythonArm& arm) {
  return gripperStatusDict(arm.getGripperStatus());
}

pybind11::dict getLinkStats(const PythonArm& arm) {
  return linkStatsDict(arm.linkStats());
}

pybind11::dict getMotorFeedback(PythonArm& arm, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  // The dict is built around the finished request, once the interpreter lock is held again. With
  // raise_errors a failure leaves serviceRequest as an exception and no dict is made; without it
  // the dict is built from whatever value the library returned.
  return motorFeedbackDict(serviceRequest(
      arm, "get_motor_feedback", [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
        return arm.getMotorFeedback(duration, keep_waiting, result);
      }));
}

bool homeAll(PythonArm& arm, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return serviceRequest(arm, "home_all",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          return arm.homeAll(duration, keep_waiting, result);
                        });
}

bool clearFaults(PythonArm& arm, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return serviceRequest(arm, "clear_faults",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          return arm.clearFaults(duration, keep_waiting, result);
                        });
}

bool setZero(PythonArm& arm, uint8_t joint_id, double timeout) {
  const auto duration = timeoutFromSeconds(timeout);
  return serviceRequest(arm, "set_zero",
                        [&](const Arm::KeepWaiting& keep_waiting, RequestResult* result) {
                          return arm.setZero(joint_id, duration, keep_waiting, result);
                        });
}

pybind11::str lastConnectError(const PythonArm& arm) {
  const std::error_code error = arm.lastConnectError();
  if (!error) return pybind11::str("");
  // A busy device reads, for example, "/dev/ttyACM0: Device or resource busy (held by pid 1234
  // (python3 control.py))"; any other error ends after the system's message.
  std::string text = arm.config().device + ": " + error.message();
  // Looked up as it is read: the holder is a running program, most likely still there.
  if (error == std::errc::device_or_resource_busy) {
    const std::string holder = deviceHolder(arm.config().device);
    // The holder may have let go since the connect failed, or may not be listed; the text then
    // stands without the parenthesis.
    if (!holder.empty()) text += " (held by " + holder + ")";
  }
  return systemText(text);
}

}  // namespace tavrin::usb::python
