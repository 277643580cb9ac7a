#include "control_loop_binding.h"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "interruptible_wait.h"
#include "python_arm.h"
#include "request_errors.h"
#include "status_dicts.h"
#include "tavrin/usb/arm.h"
#include "tavrin/usb/control_loop.h"

namespace tavrin::usb::python {
namespace {

namespace py = pybind11;

// The loop as Python holds it: with the arrival of the status it last handed out, which the
// status dict (the same as get_arm_status()'s) does not carry, and the arm it paces, whose
// config says whether a lost device raises.
struct PythonControlLoop : ControlLoop {
  PythonControlLoop(const PythonArm& arm, double hz, Sync sync)
      : ControlLoop(arm, hz, sync), paced_arm(arm) {}
  const PythonArm& paced_arm;  // set once; kept alive by control_loop's keep_alive
  // Written by __next__, read by status_age(): both under the interpreter lock.
  std::optional<std::chrono::steady_clock::time_point> received_at;
};

ControlLoop::Sync syncNamed(const std::string& name) {
  if (name == "clock") return ControlLoop::Sync::Clock;
  if (name == "telemetry") return ControlLoop::Sync::Telemetry;
  throw py::value_error("sync must be 'clock' or 'telemetry'");
}

std::unique_ptr<PythonControlLoop> makeLoop(const PythonArm& arm, double hz,
                                            const std::string& sync) {
  // Refuses NaN and the infinities too.
  if (!ControlLoop::validRate(hz)) {
    throw py::value_error("hz must be a finite rate from 0.01 to 10000 (Hz)");
  }
  return std::make_unique<PythonControlLoop>(arm, hz, syncNamed(sync));
}

// The next cycle's status dict, waiting without the interpreter lock; StopIteration once the
// loop is stopped, the arm disconnected or its device lost (NotConnected instead for a lost
// device with Config.raise_errors).
py::dict nextStatus(PythonControlLoop& loop) {
  ArmStatusSample sample;
  const bool started = waitInterruptibly(
      [&](const Arm::KeepWaiting& keep_waiting) { return loop.next(sample, keep_waiting); });
  if (!started) {
    const PythonArm& arm = loop.paced_arm;
    if (loop.stats().ended == ControlLoop::End::DeviceLost && arm.raise_errors) {
      raiseRequestError({.outcome = RequestOutcome::NotConnected}, "control_loop",
                        arm.config().device);
    }
    throw py::stop_iteration();
  }
  // Number 0: no status has come yet, and the sample's time means nothing.
  loop.received_at = sample.number > 0 ? std::optional(sample.received_at) : std::nullopt;
  return armStatusDict(sample.status);
}

double statusAge(const PythonControlLoop& loop) {
  if (!loop.received_at) return std::numeric_limits<double>::infinity();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *loop.received_at)
      .count();
}

// What stats()['ended'] says: None while the loop runs.
py::object endName(ControlLoop::End end) {
  switch (end) {
    case ControlLoop::End::None:
      return py::none();
    case ControlLoop::End::Stopped:
      return py::str("stopped");
    case ControlLoop::End::Disconnected:
      return py::str("disconnected");
    case ControlLoop::End::DeviceLost:
      return py::str("device lost");
    case ControlLoop::End::Interrupted:
      return py::str("interrupted");
    case ControlLoop::End::BadRate:
      // makeLoop refuses such a rate before any loop is made.
      break;
  }
  return py::str("bad rate");
}

py::dict statsDict(const PythonControlLoop& loop) {
  const ControlLoop::Stats stats = loop.stats();
  py::dict dict;
  dict["cycles"] = py::int_(stats.cycles);
  dict["overruns"] = py::int_(stats.overruns);
  dict["longest_overrun_s"] = py::float_(stats.longest_overrun_s);
  dict["no_fresh_status"] = py::int_(stats.no_fresh_status);
  dict["ended"] = endName(stats.ended);
  dict["device_losses"] = py::int_(stats.device_losses);
  dict["lost_wait_s"] = py::float_(stats.lost_wait_s);
  return dict;
}

}  // namespace

void bindControlLoop(py::module_& module) {
  py::class_<PythonControlLoop>(module, "ControlLoop",
                                "A loop paced on the clock or on the arm's telemetry; iterate it "
                                "to get the freshest status at the start of each cycle")
      .def("__iter__", [](PythonControlLoop& loop) -> PythonControlLoop& { return loop; })
      .def("__next__", &nextStatus)
      .def("status_age", &statusAge,
           "Return the seconds since the status of the last cycle came off the wire (inf before "
           "the first status)")
      .def("stats", &statsDict,
           "Return the loop's counts as a dict: cycles, overruns, longest_overrun_s, "
           "no_fresh_status, ended (why iteration stopped: None while it runs, 'stopped', "
           "'disconnected', 'device lost' or 'interrupted'), device_losses and lost_wait_s "
           "(the seconds spent waiting for a lost device to come back)")
      .def("stop", &ControlLoop::stop, "End the loop: iteration stops within about 50 ms");
  // Defined once ControlLoop is known, so that its signature names the Python class.
  auto arm = py::reinterpret_borrow<py::class_<PythonArm>>(module.attr("Arm"));
  arm.def("control_loop", &makeLoop, py::arg("hz") = 1000.0, py::arg("sync") = "clock",
          // The loop refers to the arm, which must outlive it.
          py::keep_alive<0, 1>(),
          "Return a ControlLoop that yields the freshest status (as get_arm_status()) once per "
          "cycle: every 1/hz seconds with sync='clock', or as each newer status arrives with "
          "sync='telemetry' (hz is then the telemetry's rate, for counting overruns); hz from "
          "0.01 to 10000. A lost device ends the loop (NotConnected with raise_errors), or with "
          "auto_reconnect pauses it until the device is back and sends a status");
}

}  // namespace tavrin::usb::python
