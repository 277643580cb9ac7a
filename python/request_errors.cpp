#include "request_errors.h"

#include <Python.h>

#include "system_text.h"

namespace tavrin::usb::python {
namespace {

namespace py = pybind11;

py::object newError(py::module_& module, const char* name, const char* doc, PyObject* base) {
  const std::string qualified = std::string("tavrin_usb.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  py::object error = py::reinterpret_steal<py::object>(type);
  module.attr(name) = error;
  return error;
}

// The exception class for a refusal, and how its message names the status.
struct Refusal {
  const char* error;
  std::string reason;
};

Refusal refusalOf(uint8_t status) {
  switch (static_cast<RefusalStatus>(status)) {
    case RefusalStatus::BadArgument:
      return {"RequestRefused", "bad argument"};
    case RefusalStatus::NoSession:
      return {"NoSession", "no session"};
    case RefusalStatus::EmergencyStopActive:
      return {"EmergencyStopActive", "emergency stop active"};
    case RefusalStatus::NotSupported:
      return {"RequestRefused", "not supported"};
  }
  return {"RequestRefused", "status " + std::to_string(status)};
}

}  // namespace

void bindRequestErrors(py::module_& module) {
  const py::object base = newError(module, "TavrinError",
                                   "A service request failed (with Config.raise_errors)",
                                   PyExc_Exception);
  newError(module, "RequestTimeout", "No answer came within the request's time-out", base.ptr());
  newError(module, "NotConnected", "The arm is not connected, or its device is gone",
           base.ptr());
  const py::object refused = newError(
      module, "RequestRefused",
      "The controller refused the request; .status holds its status byte", base.ptr());
  newError(module, "EmergencyStopActive",
           "Refused while the emergency stop is latched: clear the faults first", refused.ptr());
  newError(module, "NoSession", "Refused because no session is open: start one first",
           refused.ptr());
}

void raiseRequestError(const RequestResult& result, const char* request,
                       const std::string& device) {
  const py::module_ module = py::module_::import("tavrin_usb");
  const std::string where = std::string(request) + " on " + device + ": ";
  py::object error;
  py::object status = py::none();
  std::string what;
  switch (result.outcome) {
    case RequestOutcome::NotConnected:
      error = module.attr("NotConnected");
      what = "the arm is not connected";
      break;
    case RequestOutcome::Refused: {
      const Refusal refusal = refusalOf(result.status);
      error = module.attr(refusal.error);
      status = py::int_(result.status);
      what = "refused by the controller: " + refusal.reason + " (status " +
             std::to_string(result.status) + ")";
      break;
    }
    case RequestOutcome::Timeout:
    case RequestOutcome::Success:
      error = module.attr("RequestTimeout");
      what = "no answer in time";
      break;
  }
  py::object exception = error(systemText(where + what));
  exception.attr("status") = status;
  PyErr_SetObject(error.ptr(), exception.ptr());
  throw py::error_already_set();
}

}  // namespace tavrin::usb::python
