#include "status_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "interruptible_wait.h"
#include "status_dicts.h"
#include "tavrin/usb/status_sample.h"

namespace tavrin::usb::python {
namespace {

using Clock = std::chrono::steady_clock;

// How often the wait takes the interpreter lock to look for Ctrl-C, as the other waits do.
constexpr std::chrono::milliseconds kWaitSlice{50};

// `seconds` from now; a wait longer than the clock can count (inf included) has no deadline.
Clock::time_point deadlineAfter(double seconds) {
  if (std::isnan(seconds) || seconds < 0) {
    throw pybind11::value_error("timeout must be a number of seconds from 0 to inf");
  }
  const auto now = Clock::now();
  // A second short of the end, so that the conversion below cannot round past it.
  const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count() - 1;
  if (seconds >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

pybind11::object waitForStatus(const PythonArm& arm, double timeout) {
  const Clock::time_point deadline = deadlineAfter(timeout);
  // As the control loop does: a lost device ends the wait, unless the arm reconnects by itself.
  const WhileLost while_lost = arm.config().auto_reconnect ? WhileLost::Wait : WhileLost::End;
  const uint64_t after = arm.getArmStatusSample().number;
  ArmStatusSample sample;
  const StatusWait outcome = waitInterruptibly([&](const Arm::KeepWaiting& keep_waiting) {
    for (;;) {
      const auto slice_end = std::min(deadline, Clock::now() + kWaitSlice);
      const StatusWait waited = arm.waitForArmStatus(after, slice_end, sample, while_lost);
      // With WhileLost::Wait a lost device ends only its slice; a time-out ends only a slice
      // short of the deadline.
      const bool slice_only = waited == StatusWait::TimedOut ||
                              (waited == StatusWait::DeviceLost && while_lost == WhileLost::Wait);
      if (!slice_only || slice_end == deadline) return waited;
      if (!keep_waiting()) return StatusWait::TimedOut;
    }
  });
  if (outcome != StatusWait::Fresh) return pybind11::none();
  return armStatusDict(sample.status);
}

void bindStatusWait(pybind11::module_& module) {
  auto arm = pybind11::reinterpret_borrow<pybind11::class_<PythonArm>>(module.attr("Arm"));
  arm.def("wait_for_status", &waitForStatus, pybind11::arg("timeout") = 1.0,
          "Wait for the next ArmStatus to arrive and return it (as get_arm_status()); None when "
          "none came within timeout seconds (inf: no limit), the arm is not connected or its "
          "device was lost (with auto_reconnect, waits until the timeout for it to come back "
          "and talk). Other threads run meanwhile; Ctrl-C ends the wait. ValueError for a NaN "
          "or negative timeout.");
}

}  // namespace tavrin::usb::python
