/*
 * Converts the session timeout between Python and 64-bit milliseconds for the type caster in the
 * header. Both directions first make sure that the datetime C API is loaded, since the PyDelta
 * calls go through its pointer.
 */
#include "session_timeout.h"

#include <datetime.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace tavrin::usb::python {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Python's own bound on timedelta days.
constexpr int64_t kMaxDays = 999'999'999;

bool importDateTime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
  }
  return PyDateTimeAPI != nullptr;
}

// (days * 86400000000 + seconds * 1000000 + microseconds) / 1000, truncated toward zero,
// without the 64-bit overflow the microsecond total would reach near timedelta's limits.
int64_t timedeltaMilliseconds(PyObject* delta) {
  const int64_t days = PyDateTime_DELTA_GET_DAYS(delta);
  const int64_t seconds = PyDateTime_DELTA_GET_SECONDS(delta);            // 0..86399
  const int64_t microseconds = PyDateTime_DELTA_GET_MICROSECONDS(delta);  // 0..999999
  // Python stores -1500 us as -1 day, 86399 s and 998500 us. That gives -86400000 + 86399000 + 998
  // = -2 ms, rounded down; the leftover 500 us then moves it up to -1, the truncated value.
  const int64_t floor_ms = days * kMsPerDay + seconds * 1000 + microseconds / 1000;
  const bool has_fraction = microseconds % 1000 != 0;
  return floor_ms < 0 && has_fraction ? floor_ms + 1 : floor_ms;
}

}  // namespace

bool loadSessionTimeout(pybind11::handle src, SessionTimeout& out) {
  if (!src || !importDateTime()) {
    // Failure is reported by the return value alone, so no Python error may stay pending.
    PyErr_Clear();
    return false;
  }
  if (PyDelta_Check(src.ptr())) {
    out.value = std::chrono::milliseconds{timedeltaMilliseconds(src.ptr())};
    return true;
  }
  if (PyFloat_Check(src.ptr())) {
    const double ms = PyFloat_AsDouble(src.ptr()) * 1000.0;
    // 2^63 as a double; the cast below is defined only strictly inside this range.
    constexpr double kLimit = 9'223'372'036'854'775'808.0;
    if (!std::isfinite(ms) || ms <= -kLimit || ms >= kLimit) {
      return false;
    }
    out.value = std::chrono::milliseconds{static_cast<int64_t>(ms)};
    return true;
  }
  // An int ends here, being neither a timedelta nor a float.
  return false;
}

PyObject* castSessionTimeout(const SessionTimeout& timeout) {
  if (!importDateTime()) {
    return nullptr;
  }
  const int64_t ms = timeout.value.count();
  const int64_t days = ms / kMsPerDay;
  // The remainder keeps the sign of ms: -1 ms gives 0 days and -1000 us, which PyDelta_FromDSU
  // normalises.
  const int64_t rest = ms % kMsPerDay;
  // Tested before the day count is narrowed to int below.
  if (days > kMaxDays || days < -kMaxDays) {
    PyErr_SetString(PyExc_OverflowError, "session timeout does not fit a timedelta");
    return nullptr;
  }
  return PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(rest / 1000),
                         static_cast<int>((rest % 1000) * 1000));
}

}  // namespace tavrin::usb::python
