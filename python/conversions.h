#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// A joint vector argument: anything NumPy can turn into float32. A list or tuple of at least
// six plain Python floats and ints, the common case in a control loop, is read straight in,
// many times faster than building an array and with the very same values; everything else goes
// through NumPy, copying only when the argument is not a contiguous float32 array already.
class JointVector {
 public:
  using Array = pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast>;
  static constexpr size_t kJoints = 6;

  // Takes a list or tuple of at least kJoints plain numbers that float32 holds (or infinite,
  // or NaN); false, changing nothing, for anything else.
  bool loadPlainSequence(pybind11::handle src);
  void setArray(Array array) { array_ = std::move(array); }

  const float* data() const { return plain_ ? values_ : array_.data(); }
  pybind11::ssize_t ndim() const { return plain_ ? 1 : array_.ndim(); }
  pybind11::ssize_t length() const { return plain_ ? kJoints : array_.shape(0); }

 private:
  bool plain_ = false;
  float values_[kJoints] = {};
  Array array_;
};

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

namespace pybind11::detail {

template <>
struct type_caster<tavrin::usb::python::JointVector> {
  using JointVector = tavrin::usb::python::JointVector;
  PYBIND11_TYPE_CASTER(JointVector, make_caster<JointVector::Array>::name);

  bool load(handle src, bool convert) {
    if (value.loadPlainSequence(src)) return true;
    make_caster<JointVector::Array> array;
    if (!array.load(src, convert)) return false;
    value.setArray(cast_op<JointVector::Array&&>(std::move(array)));
    return true;
  }

  static handle cast(const JointVector&, return_value_policy, handle) = delete;
};

}  // namespace pybind11::detail
