#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers class Arm: its two constructors and its methods, in the order users see them.
void bindArm(pybind11::module_& module);

}  // namespace tavrin::usb::python
