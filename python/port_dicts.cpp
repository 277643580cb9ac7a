/*
 * Turns the library's port records into a Python list of new dicts, in the same order. Text fields
 * go through systemText, while the vendor and product ids are left to pybind11's own conversion.
 */
#include "port_dicts.h"

#include "system_text.h"

namespace tavrin::usb::python {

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

}  // namespace tavrin::usb::python
