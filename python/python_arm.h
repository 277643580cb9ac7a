#pragma once

#include "python_config.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// The module's Arm: the library's, keeping the Python-only choices of its PythonConfig.
class PythonArm : public Arm {
 public:
  explicit PythonArm(const PythonConfig& config) : Arm(config), raise_errors(config.raise_errors) {}

  const bool raise_errors;  // any thread: never changes
};

}  // namespace tavrin::usb::python
