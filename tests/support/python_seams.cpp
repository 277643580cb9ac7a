#include <pybind11/pybind11.h>

#include <string>

#include "port_dicts.h"
#include "serial/sysfs_ports.h"

// What the Python tests reach that the shipped module does not offer: the port listing read
// from a device tree under a root of their own.
PYBIND11_MODULE(tavrin_usb_seams, module, pybind11::multiple_interpreters::not_supported()) {
  using tavrin::usb::python::portDicts;
  module.def(
      "ports_under",
      [](const std::string& root) { return portDicts(tavrin::usb::sysfsPorts(root)); },
      pybind11::arg("root"));
}
