#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// Registers the exceptions the service requests raise with Config.raise_errors: TavrinError,
// and under it RequestTimeout, NotConnected and RequestRefused (with the controller's status as
// .status), whose subclasses EmergencyStopActive and NoSession cover the refusals users act on.
void bindRequestErrors(pybind11::module_& module);

// Raises the exception that tells why `request` (its Python name) failed on `device`.
[[noreturn]] void raiseRequestError(const RequestResult& result, const char* request,
                                    const std::string& device);

}  // namespace tavrin::usb::python
