/*
 * Converts Python arguments into the values the library takes: a time-out in seconds, a joint
 * vector, a motor mode. A joint vector is first offered to loadPlainSequence by the type caster in
 * the header; when that returns false, the caster has NumPy build the array instead. Either way
 * jointValues checks the shape before handing out the raw pointer.
 */
#include "conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavrin::usb::python {

std::chrono::milliseconds timeoutFromSeconds(double seconds) {
  const double ms = seconds * 1000.0;
  constexpr auto kMin = std::numeric_limits<int32_t>::min();
  constexpr auto kMax = std::numeric_limits<int32_t>::max();
  int32_t count = 0;
  // NaN compares false with both bounds, so untested it would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(ms)) {
    count = 0;
  } else if (ms <= static_cast<double>(kMin)) {
    count = kMin;
  } else if (ms >= static_cast<double>(kMax)) {
    count = kMax;
  } else {
    // Truncates: 0.0015 s is 1.5 ms and becomes 1.
    count = static_cast<int32_t>(ms);
  }
  return std::chrono::milliseconds{count};
}

bool JointVector::loadPlainSequence(pybind11::handle src) {
  PyObject* object = src.ptr();
  const bool list = PyList_CheckExact(object);
  if (!list && !PyTuple_CheckExact(object)) return false;
  const Py_ssize_t size = list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
  // A shorter sequence goes to NumPy too, and jointValues then rejects the resulting array by its
  // length.
  if (size < static_cast<Py_ssize_t>(kJoints)) return false;
  // Every item is checked, as NumPy converts them all; the first six are kept.
  float values[kJoints];
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i);
    double value;
    // Exact types only: a bool or a NumPy scalar fails both tests and sends the whole sequence to
    // NumPy.
    if (PyFloat_CheckExact(item)) {
      value = PyFloat_AS_DOUBLE(item);
      // NumPy warns when a finite value overflows float32; let it.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return false;
      }
    } else if (PyLong_CheckExact(item)) {
      int overflow = 0;
      const long long integer = PyLong_AsLongLongAndOverflow(item, &overflow);
      // Exact in a double up to 2^53; beyond, NumPy's own rules apply.
      constexpr long long kExact = 1LL << 53;
      if (overflow != 0 || integer > kExact || integer < -kExact) {
        PyErr_Clear();
        return false;
      }
      value = static_cast<double>(integer);
    } else {
      return false;
    }
    if (i < static_cast<Py_ssize_t>(kJoints)) values[i] = static_cast<float>(value);
  }
  // Stored only once every item has passed, so a false return leaves the vector as it was.
  std::copy(values, values + kJoints, values_);
  plain_ = true;
  return true;
}

const float* jointValues(const JointVector& vector, const char* name) {
  // ndim comes first because length() reads shape(0), which a zero-dimensional array does not
  // have. The returned pointer is valid only while `vector` lives.
  if (vector.ndim() != 1 || vector.length() < 6) {
    throw std::runtime_error(std::string(name) + " must be a 1D array of length >= 6");
  }
  return vector.data();
}

MotorControlMode motorControlMode(const pybind11::object& mode) {
  if (pybind11::isinstance<pybind11::str>(mode)) {
    const auto name = mode.cast<std::string>();
    if (name == "mit") return MotorControlMode::MIT;
    if (name == "posvel") return MotorControlMode::POSVEL;
    if (name == "vel" || name == "velocity") return MotorControlMode::VEL;
    if (name == "hybrid") return MotorControlMode::HYBRID;
    throw std::runtime_error("mode must be one of: mit, posvel, vel, hybrid");
  }
  const auto value = mode.cast<int32_t>();
  // Checked before the cast, since static_cast would accept other integers without complaint.
  if (value < 1 || value > 4) {
    throw std::runtime_error("mode must be 1(MIT), 2(POSVEL), 3(VEL), or 4(HYBRID)");
  }
  return static_cast<MotorControlMode>(value);
}

}  // namespace tavrin::usb::python
