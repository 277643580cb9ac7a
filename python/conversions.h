#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// Anything NumPy can turn into float32; the caster hands over a contiguous float32 array,
// copying only when the argument is not one already.
using JointVector = pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast>;

// Seconds to the library's milliseconds: times 1000 in double, truncated toward zero into
// 32 bits. Values outside that range saturate and NaN becomes 0.
std::chrono::milliseconds timeoutFromSeconds(double seconds);

// The first of the six values the library reads; throws std::runtime_error naming `name`
// when the array is not one-dimensional with at least six elements.
const float* jointValues(const JointVector& vector, const char* name);

// A mode name ("mit", "posvel", "vel", "velocity", "hybrid") or an integer 1..4; anything else
// throws std::runtime_error, or pybind11::cast_error when the object is no integer.
MotorControlMode motorControlMode(const pybind11::object& mode);

}  // namespace tavrin::usb::python
