/*
 * Decodes through CPython and steals the new reference it returns, which borrowing would leak.
 */
#include "system_text.h"

namespace tavrin::usb::python {

pybind11::str systemText(const std::string& bytes) {
  return pybind11::reinterpret_steal<pybind11::str>(PyUnicode_DecodeUTF8(
      bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "backslashreplace"));
}

}  // namespace tavrin::usb::python
