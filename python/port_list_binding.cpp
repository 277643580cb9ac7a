#include "port_list_binding.h"

#include "conversions.h"

#include <string>
#include <vector>

#include "serial/sysfs_ports.h"
#include "tavrin/usb/list_ports.h"

namespace tavrin::usb::python {
namespace {

namespace py = pybind11;

py::list portDicts(const std::vector<PortInfo>& ports) {
  py::list out;
  for (const PortInfo& port : ports) {
    py::dict entry;
    entry["device"] = systemText(port.device);
    entry["by_id"] = systemText(port.by_id);
    entry["vendor_id"] = port.vendor_id;
    entry["product_id"] = port.product_id;
    entry["serial_number"] = systemText(port.serial_number);
    entry["manufacturer"] = systemText(port.manufacturer);
    entry["product"] = systemText(port.product);
    out.append(entry);
  }
  return out;
}

}  // namespace

void bindPortList(py::module_& module) {
  module.def(
      "list_ports", [] { return portDicts(listPorts()); },
      "List the USB serial devices (CDC ACM ports and USB-serial adapters) as dicts with keys: "
      "device, by_id (the stable /dev/serial/by-id name, '' when none), vendor_id, product_id, "
      "serial_number, manufacturer, product. Empty on systems without such a listing.");
  module.def(
      "_ports_under", [](const std::string& root) { return portDicts(sysfsPorts(root)); },
      py::arg("root"));
}

}  // namespace tavrin::usb::python
