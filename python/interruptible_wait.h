#pragma once

#include <pybind11/pybind11.h>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {

// Runs one blocking service request without the interpreter lock, so that other Python threads
// (another arm's control loop, a UI) run while it waits. Between short slices of the wait it
// takes the lock back to run pending signal handlers: when one raises (Ctrl-C raises
// KeyboardInterrupt), the wait ends at once and the exception reaches the caller; the request
// itself is left to the library, as after a time-out. `call` takes an Arm::KeepWaiting and
// must not touch Python objects.
template <typename Call>
auto waitInterruptibly(Call call) {
  bool interrupted = false;
  const Arm::KeepWaiting keep_waiting = [&interrupted] {
    pybind11::gil_scoped_acquire lock;
    // Only the main thread runs handlers; elsewhere this costs the lock and nothing else. The
    // raised exception stays set on this thread until error_already_set fetches it below.
    interrupted = PyErr_CheckSignals() != 0;
    return !interrupted;
  };
  auto result = [&] {
    pybind11::gil_scoped_release unlocked;
    return call(keep_waiting);
  }();
  if (interrupted) throw pybind11::error_already_set();
  return result;
}

}  // namespace tavrin::usb::python
