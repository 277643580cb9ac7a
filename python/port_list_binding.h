#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers list_ports(), one dict per USB serial device.
void bindPortList(pybind11::module_& module);

}  // namespace tavrin::usb::python
