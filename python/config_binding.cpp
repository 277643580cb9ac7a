/*
 * Registers the Python class Config over PythonConfig, the settings object an Arm is constructed
 * from. Most fields are read and written directly, with only pybind11's type conversion in
 * between. Two go through accessors: session_timeout_ms passes through the SessionTimeout type in
 * both directions, and realtime_priority is range-checked when it is set.
 */
#include "config_binding.h"

#include "python_config.h"
#include "session_timeout.h"

namespace tavrin::usb::python {

void bindConfig(pybind11::module_& module) {
  using Config = PythonConfig;
  // Setting session_timeout_ms converts the Python value to SessionTimeout before the setter's
  // body runs, so a value that does not convert leaves the field as it was.
  pybind11::class_<Config>(module, "Config")
      .def(pybind11::init<>())
      // std::string takes str as UTF-8 and bytes or bytearray as is; reading decodes UTF-8
      // strictly, so stored bytes that are not UTF-8 raise UnicodeDecodeError.
      .def_readwrite("device", &Config::device, "Serial device path (default '/dev/ttyACM0')")
      .def_readwrite("baud_rate", &Config::baud_rate, "Baud rate (default 115200)")
      .def_property(
          "session_timeout_ms",
          [](const Config& config) { return SessionTimeout{config.session_timeout_ms}; },
          [](Config& config, SessionTimeout timeout) { config.session_timeout_ms = timeout.value; },
          "Per-request timeout in milliseconds (default 500)")
      .def_readwrite("max_retries", &Config::max_retries, "Max retries per request (default 3)")
      .def_property(
          "realtime_priority", [](const Config& config) { return config.realtime_priority; },
          [](Config& config, int priority) {
            // Both ends are allowed: 0 and 99 pass, while -1 and 100 raise ValueError.
            if (priority < 0 || priority > 99) {
              throw pybind11::value_error("realtime_priority must be 0 (off) or 1..99");
            }
            // Reached only after the check, so a refused priority leaves the earlier one in place.
            config.realtime_priority = priority;
          },
          "Real-time (SCHED_FIFO) priority of the I/O thread, the worker one below; 0 = off "
          "(default), 1..99 where the process may use it")
      .def_readwrite("auto_reconnect", &Config::auto_reconnect,
                     "Reopen the device every 200 ms after it goes away (default False)")
      .def_readwrite("exclusive", &Config::exclusive,
                     "connect() locks the device to this arm, and fails with 'Device or "
                     "resource busy' naming the holder where another program has it; False "
                     "opens it beside that program, for a reader that must share (default True)")
      .def_readwrite("raise_errors", &PythonConfig::raise_errors,
                     "Service requests raise a TavrinError saying why they failed instead of "
                     "returning False or zeros (default False)");
}

}  // namespace tavrin::usb::python
