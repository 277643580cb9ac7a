#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tavrin::usb::python {

// Bytes the system hands over (device paths, a device's strings, error messages) as str:
// UTF-8, with anything else escaped instead of raising.
pybind11::str systemText(const std::string& bytes);

}  // namespace tavrin::usb::python
