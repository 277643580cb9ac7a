#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers class Config, which owns one Arm::Config and exposes its fields.
void bindConfig(pybind11::module_& module);

}  // namespace tavrin::usb::python
