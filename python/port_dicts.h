#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "tavrin/usb/list_ports.h"

namespace tavrin::usb::python {

// One dict per port, with the keys list_ports() documents.
pybind11::list portDicts(const std::vector<PortInfo>& ports);

}  // namespace tavrin::usb::python
