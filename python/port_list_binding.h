#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::usb::python {

// Registers list_ports(), one dict per USB serial device, and _ports_under(root), the same
// listing read from a tree under `root`, for the tests.
void bindPortList(pybind11::module_& module);

}  // namespace tavrin::usb::python
