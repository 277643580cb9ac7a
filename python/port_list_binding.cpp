/*
 * Adds list_ports() to the module; each call asks listPorts() again and has portDicts turn the
 * answer into Python objects, so no result is kept between calls.
 */
#include "port_list_binding.h"

#include "port_dicts.h"
#include "tavrin/usb/list_ports.h"

namespace tavrin::usb::python {

void bindPortList(pybind11::module_& module) {
  module.def(
      "list_ports", [] { return portDicts(listPorts()); },
      "List the USB serial devices (CDC ACM ports and USB-serial adapters) as dicts with keys: "
      "device, by_id (the stable /dev/serial/by-id name, '' when none), vendor_id, product_id, "
      "serial_number, manufacturer, product. Empty on systems without such a listing.");
}

}  // namespace tavrin::usb::python
