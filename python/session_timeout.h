#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

namespace tavrin::usb::python {

// The Config property's own value type, so that its conversion rules (timedelta or float
// seconds in, timedelta out, int refused) stay apart from every other duration.
struct SessionTimeout {
  std::chrono::milliseconds value{};
};

// False when `src` is neither a timedelta nor a float, or a float whose millisecond count is
// not a number or does not fit 64 bits.
bool loadSessionTimeout(pybind11::handle src, SessionTimeout& out);
// New reference to a timedelta, or null with a Python error set.
PyObject* castSessionTimeout(const SessionTimeout& timeout);

}  // namespace tavrin::usb::python

namespace pybind11::detail {

template <>
struct type_caster<tavrin::usb::python::SessionTimeout> {
  PYBIND11_TYPE_CASTER(tavrin::usb::python::SessionTimeout,
                       io_name("datetime.timedelta | float", "datetime.timedelta"));

  bool load(handle src, bool /*convert*/) {
    return tavrin::usb::python::loadSessionTimeout(src, value);
  }

  static handle cast(const tavrin::usb::python::SessionTimeout& src, return_value_policy, handle) {
    return tavrin::usb::python::castSessionTimeout(src);
  }
};

}  // namespace pybind11::detail
