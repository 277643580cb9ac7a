/*
 * Builds the Python dicts that describe the arm, the gripper, the motors and the link from the
 * library's plain records. Joint values become NumPy arrays with their own storage and the other
 * values become Python scalars, so a dict stays unchanged when newer data arrives. All of it needs
 * the interpreter lock. The keys are what Python callers look up, so renaming one breaks their
 * scripts.
 */
#include "status_dicts.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::usb::python {
namespace {

// Copies the six floats at `offset`; going through bytes avoids pointers into a packed record.
pybind11::array_t<float> jointArray(const ArmStatus& status, size_t offset) {
  // The array allocates its own buffer of six floats, and the copy fills it completely. `offset`
  // must be that of a field holding at least six floats, as only the byte position is passed.
  pybind11::array_t<float> values(6);
  std::memcpy(values.mutable_data(), reinterpret_cast<const std::byte*>(&status) + offset,
              6 * sizeof(float));
  return values;
}

}  // namespace

void loadNumpyIfInstalled() {
  try {
    // The descriptor of the arrays' element type makes pybind11 load NumPy's C API.
    pybind11::dtype::of<float>();
  } catch (const pybind11::error_already_set& error) {
    // A missing NumPy is tolerated, ModuleNotFoundError being a subclass of ImportError; any other
    // error goes on to the caller and stops the module's import.
    if (!error.matches(PyExc_ImportError)) throw;
  }
}

pybind11::dict armStatusDict(const ArmStatus& status) {
  pybind11::dict dict;
  dict["mode"] = pybind11::int_(status.mode);
  dict["seq"] = pybind11::int_(status.seq);
  dict["timestamp_us"] = pybind11::int_(status.timestamp_us);
  // The offset is passed instead of the field itself, so no float pointer or reference to a
  // possibly misaligned member is formed.
  dict["q"] = jointArray(status, offsetof(ArmStatus, q));
  dict["dq"] = jointArray(status, offsetof(ArmStatus, dq));
  dict["tau"] = jointArray(status, offsetof(ArmStatus, tau));
  // Nested under its own key, because the gripper has q, dq and tau too.
  dict["gripper"] = gripperStatusDict(status.gripper);
  return dict;
}

pybind11::dict gripperStatusDict(const GripperStatus& status) {
  pybind11::dict dict;
  dict["q"] = pybind11::float_(status.q);
  dict["dq"] = pybind11::float_(status.dq);
  dict["tau"] = pybind11::float_(status.tau);
  dict["temp_c"] = pybind11::float_(status.temp_c);
  // Any nonzero value counts as enabled.
  dict["enabled"] = pybind11::bool_(status.enabled != 0);
  return dict;
}

pybind11::dict motorFeedbackDict(const MotorFeedbackArray& feedback) {
  // Entries follow the order of feedback.motors; joint_id tells which joint each one belongs to.
  pybind11::list motors;
  for (const MotorFeedback& motor : feedback.motors) {
    // Bits 0..2 joint id, 3..6 device status, 7 enabled, whatever the compiler's bit-field order.
    uint8_t packed = 0;
    // Takes the record's first byte. For example, 0x9A is 1001 1010 in binary: the low three bits
    // give joint 2, the next four give device status 3, and the top bit says enabled.
    std::memcpy(&packed, &motor, 1);
    pybind11::dict entry;
    entry["joint_id"] = pybind11::int_(packed & 0x07);
    entry["device_status"] = pybind11::int_((packed >> 3) & 0x0F);
    entry["enabled"] = pybind11::bool_((packed & 0x80) != 0);
    entry["position_rad"] = pybind11::float_(motor.position_rad);
    entry["speed_rad_s"] = pybind11::float_(motor.speed_rad_s);
    entry["torque_nm"] = pybind11::float_(motor.torque_nm);
    entry["temp_c"] = pybind11::float_(motor.temp_c);
    motors.append(entry);
  }
  pybind11::dict dict;
  dict["motors"] = motors;
  return dict;
}

// Copies the link's figures under the names of their fields. last_arm_status_age_s is a float in
// seconds; the others are integers.
pybind11::dict linkStatsDict(const LinkStats& stats) {
  pybind11::dict dict;
  dict["bytes_received"] = pybind11::int_(stats.bytes_received);
  dict["frames_received"] = pybind11::int_(stats.frames_received);
  dict["header_crc_errors"] = pybind11::int_(stats.header_crc_errors);
  dict["frame_crc_errors"] = pybind11::int_(stats.frame_crc_errors);
  dict["bytes_skipped"] = pybind11::int_(stats.bytes_skipped);
  dict["chunks_dropped"] = pybind11::int_(stats.chunks_dropped);
  dict["arm_status_received"] = pybind11::int_(stats.arm_status_received);
  dict["arm_status_gaps"] = pybind11::int_(stats.arm_status_gaps);
  dict["last_arm_status_age_s"] = pybind11::float_(stats.last_arm_status_age_s);
  dict["frames_written"] = pybind11::int_(stats.frames_written);
  dict["setpoints_superseded"] = pybind11::int_(stats.setpoints_superseded);
  dict["setpoints_stale"] = pybind11::int_(stats.setpoints_stale);
  dict["frames_lost_to_write_errors"] = pybind11::int_(stats.frames_lost_to_write_errors);
  dict["emergency_stops_lost"] = pybind11::int_(stats.emergency_stops_lost);
  dict["requests_sent"] = pybind11::int_(stats.requests_sent);
  dict["resends"] = pybind11::int_(stats.resends);
  dict["acks_received"] = pybind11::int_(stats.acks_received);
  dict["responses_received"] = pybind11::int_(stats.responses_received);
  dict["requests_timed_out"] = pybind11::int_(stats.requests_timed_out);
  dict["controller_requests_acked"] = pybind11::int_(stats.controller_requests_acked);
  dict["controller_request_duplicates"] = pybind11::int_(stats.controller_request_duplicates);
  dict["connects"] = pybind11::int_(stats.connects);
  return dict;
}

}  // namespace tavrin::usb::python
