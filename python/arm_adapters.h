#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "conversions.h"
#include "python_arm.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// The Arm methods that need more than a straight call: each converts its arguments, makes
// one library call and converts the result. Errors leave before the call, so a refused
// call sends nothing.

bool startSession(PythonArm& arm, double timeout);
bool stopSession(PythonArm& arm, double timeout);
void sendMitCommand(PythonArm& arm, const JointVector& q, const JointVector& dq,
                    const JointVector& tau, const JointVector& kp, const JointVector& kd,
                    uint8_t control_mode);
bool setMotorControlMode(PythonArm& arm, uint8_t joint_id, const pybind11::object& mode,
                         double timeout);
void sendPosvelCommand(PythonArm& arm, const JointVector& q, const JointVector& dq,
                       uint8_t enabled_mask);
void sendVelocityCommand(PythonArm& arm, const JointVector& dq, uint8_t enabled_mask);
void sendHybridCommand(PythonArm& arm, const JointVector& q, const JointVector& dq_limit,
                       const JointVector& current_limit_norm, uint8_t enabled_mask);
void sendGripperCommand(PythonArm& arm, double q, double dq, double tau, double kp, double kd,
                        uint8_t control_mode);
pybind11::dict getArmStatus(const PythonArm& arm);
pybind11::dict getGripperStatus(const PythonArm& arm);
pybind11::dict getLinkStats(const PythonArm& arm);
pybind11::dict getMotorFeedback(PythonArm& arm, double timeout);
bool homeAll(PythonArm& arm, double timeout);
bool clearFaults(PythonArm& arm, double timeout);
bool setZero(PythonArm& arm, uint8_t joint_id, double timeout);
// "<device>: <the system's message>", or "" when the last connect succeeded.
pybind11::str lastConnectError(const PythonArm& arm);

}  // namespace tavrin::usb::python
