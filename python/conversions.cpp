#include "conversions.h"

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
  if (std::isnan(ms)) {
    count = 0;
  } else if (ms <= static_cast<double>(kMin)) {
    count = kMin;
  } else if (ms >= static_cast<double>(kMax)) {
    count = kMax;
  } else {
    count = static_cast<int32_t>(ms);
  }
  return std::chrono::milliseconds{count};
}

const float* jointValues(const JointVector& vector, const char* name) {
  if (vector.ndim() != 1 || vector.shape(0) < 6) {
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
  if (value < 1 || value > 4) {
    throw std::runtime_error("mode must be 1(MIT), 2(POSVEL), 3(VEL), or 4(HYBRID)");
  }
  return static_cast<MotorControlMode>(value);
}

}  // namespace tavrin::usb::python
