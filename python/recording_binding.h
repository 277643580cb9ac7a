#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers the flight recorder's methods on class Arm and the module's load_recording, which
// hands over to the pure-Python tavrin_recording package.
void bindRecording(pybind11::module_& module);

}  // namespace tavrin::usb::python
