#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers ControlLoop, an iterator over the arm's statuses, one per cycle of a loop paced on
// the clock or on the telemetry, and Arm.control_loop(hz, sync), which makes one. After Arm.
void bindControlLoop(pybind11::module_& module);

}  // namespace tavrin::usb::python
