#include <pybind11/pybind11.h>

#include "arm_binding.h"
#include "config_binding.h"
#include "control_loop_binding.h"
#include "port_list_binding.h"
#include "recording_binding.h"
#include "request_errors.h"
#include "status_dicts.h"
#include "status_wait.h"

// pybind11 refuses an interpreter of another minor version than the one this is built for,
// uses multi-phase initialisation and defines the contents once per interpreter.
PYBIND11_MODULE(tavrin_usb, module, pybind11::multiple_interpreters::not_supported()) {
  module.doc() = "Corvane Tavrin USB SDK — MIT direct control over USB CDC";
  tavrin::usb::python::bindConfig(module);
  // The specified names first, in their order; then what pacing, waiting and error reporting add.
  tavrin::usb::python::bindArm(module);
  tavrin::usb::python::bindPortList(module);
  tavrin::usb::python::bindRequestErrors(module);
  tavrin::usb::python::bindControlLoop(module);
  tavrin::usb::python::bindStatusWait(module);
  tavrin::usb::python::bindRecording(module);
  tavrin::usb::python::loadNumpyIfInstalled();
}
