#pragma once

#include <pybind11/pybind11.h>

#include "python_arm.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// Registers Arm.wait_for_status, once Arm is defined.
void bindStatusWait(pybind11::module_& module);

// Arm.wait_for_status: the next ArmStatus to arrive after the call, as get_arm_status() gives
// it, or None when none came within `timeout` seconds (inf: no limit), the arm is not
// connected or its device was lost (waited out until `timeout` with auto_reconnect). Waits
// without the interpreter lock and ends on Ctrl-C; ValueError for a NaN or negative timeout.
pybind11::object waitForStatus(const PythonArm& arm, double timeout);

}  // namespace tavrin::usb::python
