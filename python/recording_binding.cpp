/*
 * Exposes the arm's recorder to Python as methods added to the existing Arm class, plus a module
 * function that loads recording files. The control functions take arguments already converted to
 * C++ values, release the interpreter lock and call the arm, so nothing after the release may
 * touch a Python object. recordingStats keeps the lock, because it builds a dict.
 */
#include "recording_binding.h"

#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "conversions.h"
#include "python_arm.h"
#include "system_text.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {
namespace {

namespace py = pybind11;

// Each control call may wait for the recorder's writer thread to write out what it holds, so
// the interpreter lock is released meanwhile; the recorder serialises the calls itself.
bool startRecording(PythonArm& arm, const std::filesystem::path& path) {
  py::gil_scoped_release released;
  // The library's result is true on failure, so the negation gives Python True for success.
  return !arm.startRecording(path.string());
}

void stopRecording(PythonArm& arm) {
  py::gil_scoped_release released;
  arm.stopRecording();
}

bool startBlackBox(PythonArm& arm, double seconds) {
  // Written as !(seconds > 0) so that NaN, which fails every ordered comparison, is refused along
  // with zero and negatives.
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    throw py::value_error("seconds must be positive and finite");
  }
  // The conversion truncates, so 0.0004 s would give a window of 0 ms; the maximum raises it to 1
  // ms. Very long times saturate at the 32-bit millisecond limit.
  const auto window = std::max(timeoutFromSeconds(seconds), std::chrono::milliseconds(1));
  py::gil_scoped_release released;
  return !arm.startBlackBox(window);
}

void stopBlackBox(PythonArm& arm) {
  py::gil_scoped_release released;
  arm.stopBlackBox();
}

bool dumpBlackBox(PythonArm& arm, const std::filesystem::path& path) {
  py::gil_scoped_release released;
  return !arm.dumpBlackBox(path.string());
}

py::dict recordingStats(const PythonArm& arm) {
  // One snapshot feeds the whole dict, so the arm is asked only once.
  const RecordingStats stats = arm.recordingStats();
  py::dict dict;
  dict["recording"] = py::bool_(stats.recording);
  dict["black_box"] = py::bool_(stats.black_box);
  dict["records_written"] = py::int_(stats.records_written);
  dict["records_dropped"] = py::int_(stats.records_dropped);
  dict["bytes_written"] = py::int_(stats.bytes_written);
  dict["black_box_records"] = py::int_(stats.black_box_records);
  // An unset error becomes an empty string, so the key is present either way and scripts can test
  // it directly.
  dict["error"] = stats.last_error ? systemText(stats.last_error.message()) : py::str("");
  return dict;
}

}  // namespace

void bindRecording(py::module_& module) {
  // Looks up the class registered earlier, so bindArm must have run on this module. The borrow
  // does not check the type: Arm has to be the binding of PythonArm.
  auto arm = py::reinterpret_borrow<py::class_<PythonArm>>(module.attr("Arm"));
  arm.def("start_recording", &startRecording, py::arg("path"),
          "Record every status, streamed command, service request and link event to a file "
          "(created or truncated), from C++ with nothing per sample in Python; a recording "
          "already running is closed first. False when the file cannot be opened "
          "(recording_stats()['error'] says why).")
      .def("stop_recording", &stopRecording,
           "Write out what the recorder holds and close the recording file")
      .def("start_black_box", &startBlackBox, py::arg("seconds") = 5.0,
           "Keep the last `seconds` of records in memory, for dump_black_box; restarts a "
           "running black box")
      .def("stop_black_box", &stopBlackBox, "Stop keeping records in memory and free them")
      .def("dump_black_box", &dumpBlackBox, py::arg("path"),
           "Write the black box's records up to now to a file in the recording format. False "
           "when it is not on or the file cannot be written.")
      .def("recording_stats", &recordingStats,
           "Return the recorder's state and counts as a dict: recording, black_box, "
           "records_written, records_dropped, bytes_written, black_box_records, error");
  // The package is imported when the function is called, so tavrin_usb itself loads without it and
  // a missing package raises ImportError only here.
  module.def(
      "load_recording",
      [](const py::object& path) {
        return py::module_::import("tavrin_recording").attr("load_recording")(path);
      },
      py::arg("path"),
      "Load a recording file as a dict of NumPy structured arrays keyed by record kind "
      "(tavrin_recording.load_recording)");
}

}  // namespace tavrin::usb::python
