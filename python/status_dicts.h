#pragma once

#include <pybind11/pybind11.h>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// Each call builds new Python objects; nothing returned refers back to the snapshot.
pybind11::dict armStatusDict(const ArmStatus& status);
pybind11::dict gripperStatusDict(const GripperStatus& status);
pybind11::dict motorFeedbackDict(const MotorFeedbackArray& feedback);
pybind11::dict linkStatsDict(const LinkStats& stats);

// Imports NumPy and its C API now, when it is installed, so that the first status of a
// program does not pay for it (a tenth of a second) inside its control loop; without NumPy
// the arrays raise ImportError when first made, as before.
void loadNumpyIfInstalled();

}  // namespace tavrin::usb::python
