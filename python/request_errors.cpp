/*
 * Creates the module's exception classes and raises the one that fits a failed request.
 * bindRequestErrors stores the classes as module attributes; raiseRequestError later gets a report
 * from failureOf, maps its failure kind to a class name and looks that name up in the module. The
 * names in errorClassOf must therefore match the registered ones.
 */
#include "request_errors.h"

#include <Python.h>

#include "arm/request_outcome.h"
#include "system_text.h"

namespace tavrin::usb::python {
namespace {

namespace py = pybind11;

py::object newError(py::module_& module, const char* name, const char* doc, PyObject* base) {
  const std::string qualified = std::string("tavrin_usb.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  // PyErr_NewExceptionWithDoc returns a new reference, which is taken over here; setting the
  // module attribute adds the module's own.
  py::object error = py::reinterpret_steal<py::object>(type);
  module.attr(name) = error;
  return error;
}

// The exception class each kind of failure raises.
const char* errorClassOf(RequestFailure failure) {
  switch (failure) {
    case RequestFailure::NotConnected:
      return "NotConnected";
    case RequestFailure::Refused:
      return "RequestRefused";
    case RequestFailure::NoSession:
      return "NoSession";
    case RequestFailure::EmergencyStopActive:
      return "EmergencyStopActive";
    // Leaves the switch for the shared return below, which also gives the function a result for a
    // value outside the listed cases.
    case RequestFailure::Timeout:
      break;
  }
  return "RequestTimeout";
}

}  // namespace

// A base must exist before its subclasses. The last two derive from RequestRefused, so an except
// clause for that class catches them as well.
void bindRequestErrors(py::module_& module) {
  const py::object base =
      newError(module, "TavrinError", "A service request failed (with Config.raise_errors)",
               PyExc_Exception);
  newError(module, "RequestTimeout", "No answer came within the request's time-out", base.ptr());
  newError(module, "NotConnected", "The arm is not connected, or its device is gone", base.ptr());
  const py::object refused =
      newError(module, "RequestRefused",
               "The controller refused the request; .status holds its status byte", base.ptr());
  newError(module, "EmergencyStopActive",
           "Refused while the emergency stop is latched: clear the faults first", refused.ptr());
  newError(module, "NoSession", "Refused because no session is open: start one first",
           refused.ptr());
}

void raiseRequestError(const RequestResult& result, const char* request,
                       const std::string& device) {
  // Must be called with the interpreter lock held, as everything from here on works with Python
  // objects.
  const py::module_ module = py::module_::import("tavrin_usb");
  const FailureReport report = failureOf(result);
  const py::object error = module.attr(errorClassOf(report.failure));
  // The instance is built explicitly, rather than left to PyErr_SetObject, so that .status can be
  // attached before it is raised.
  py::object exception =
      error(systemText(std::string(request) + " on " + device + ": " + report.text));
  // The controller's status byte, for a refusal of any kind.
  exception.attr("status") =
      result.outcome == RequestOutcome::Refused ? py::object(py::int_(result.status)) : py::none();
  PyErr_SetObject(error.ptr(), exception.ptr());
  throw py::error_already_set();
}

}  // namespace tavrin::usb::python
