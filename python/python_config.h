#pragma once

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// The module's Config: the library's, and what only a Python caller asks for.
struct PythonConfig : Arm::Config {
  // Service requests raise an exception that says why they failed instead of returning False
  // or zeros; a control loop ended by a lost device raises NotConnected.
  bool raise_errors = false;
};

}  // namespace tavrin::usb::python
