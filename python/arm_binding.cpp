/*
 * Registers the Python class Arm on the module as one chain of definitions. Methods whose
 * arguments and results pybind11 converts by itself are bound straight to the library's Arm; those
 * that need a timeout, a joint vector, a dict or error raising go through the free functions of
 * arm_adapters.h, which take the PythonArm as their first argument and so act as methods. This
 * must run before bindControlLoop, which looks up the module's "Arm" attribute to add control_loop
 * to it.
 */
#include "arm_binding.h"

#include <memory>

#include "arm_adapters.h"
#include "python_arm.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb::python {
namespace {

// Reading control_mode by its bits: 0x05 is binary 101, so the low two bits give 1 (MIT) and bit 2
// turns gravity on; 0x07 is binary 111, type 3 (torque) with gravity. The default of 1 that
// bindArm sets is therefore MIT with the gravity bit clear.
constexpr const char* kSendMitCommandDoc =
    "Send an MIT control command. Firmware provides built-in gravity compensation; `tau` is "
    "additional feed-forward torque on top of gravity.\n"
    "control_mode: bit[1:0]=type(0=hold,1=MIT,3=torque), bit[2]=gravity_enable.\n"
    "  Examples: 0x01=MIT, 0x03=torque, 0x05=MIT+gravity, 0x07=torque+gravity.\n"
    "Each arg must be a numpy array (or list) of 6 floats.\n"
    "dt_us and seq are auto-computed from wall-clock time between calls.";

}  // namespace

// A new method that waits for the controller belongs behind an adapter using waitInterruptibly;
// bound directly, it would hold the interpreter lock and stall every other Python thread for the
// whole wait. The default enabled_mask of 63 is binary 111111, one bit for each of the six joints,
// so leaving it out addresses them all. The default timeout of 0.5 is in seconds, 500 ms, unlike
// Config.session_timeout_ms. Argument names and defaults are part of the Python interface:
// renaming one breaks callers that pass it by keyword.
void bindArm(pybind11::module_& module) {
  namespace py = pybind11;
  using py::arg;

  // The service requests release the interpreter lock while they wait (see
  // waitInterruptibly); every other method keeps it: it serialises the streaming calls, which
  // must not run concurrently, and connect and disconnect, which must not either.
  py::class_<PythonArm> arm(module, "Arm");
  // pybind11 tries the two constructors in this order: Arm() matches the first, and Arm(cfg) fails
  // it and goes on to the second. Both return a unique_ptr, whose ownership passes to the Python
  // object, so the arm is destroyed with it. The default one builds a PythonConfig{}, so its
  // settings are those of a fresh Config().
  arm.def(py::init([] { return std::make_unique<PythonArm>(PythonConfig{}); }),
          "Create an Arm client with default config")
      .def(py::init([](const PythonConfig& config) { return std::make_unique<PythonArm>(config); }),
           arg("config"),
           "Create an Arm client. Config fields: device='/dev/ttyACM0', baud_rate=115200, "
           "session_timeout_ms=500, max_retries=3")
      .def("connect", &Arm::connect, "Open the serial port and start background communication")
      .def("disconnect", &Arm::disconnect, "Close the serial port and stop the worker thread")
      .def("is_connected", &Arm::isConnected, "Return whether USB is connected and receiving data")
      .def("realtime_active", &Arm::realtimeActive,
           "Return whether both of the arm's threads run under the real-time scheduling "
           "Config.realtime_priority asked for")
      .def_property_readonly("last_connect_error", &lastConnectError,
                             "Why the last connect() failed: the device path and the "
                             "system's message, with the process that holds the device when "
                             "it is busy; '' when it succeeded or none was made")
      .def("start_session", &startSession, arg("timeout") = 0.5,
           "Start a USB control session (sends UsbSessionStart). Returns True on success. "
           "timeout is in seconds.")
      .def("stop_session", &stopSession, arg("timeout") = 0.5,
           "Stop the USB control session (sends UsbSessionStop). Returns True on success. "
           "timeout is in seconds.")
      .def("send_mit_command", &sendMitCommand, arg("q"), arg("dq"), arg("tau"), arg("kp"),
           arg("kd"), arg("control_mode") = 1, kSendMitCommandDoc)
      .def("set_motor_control_mode", &setMotorControlMode, arg("joint_id"), arg("mode"),
           arg("timeout") = 0.5,
           "Switch one arm joint motor control mode. mode may be 'mit', 'posvel', 'vel', "
           "'hybrid' or integer 1..4. Returns True on firmware ACK.")
      .def("send_posvel_command", &sendPosvelCommand, arg("q"), arg("dq"), arg("enabled_mask") = 63,
           "Send a POSVEL command to joints selected by enabled_mask. Motors must already be "
           "switched to posvel mode.")
      .def("send_velocity_command", &sendVelocityCommand, arg("dq"), arg("enabled_mask") = 63,
           "Send a velocity command to joints selected by enabled_mask. Motors must already be "
           "switched to vel mode.")
      .def("send_hybrid_command", &sendHybridCommand, arg("q"), arg("dq_limit"),
           arg("current_limit_norm"), arg("enabled_mask") = 63,
           "Send a HYBRID force-position command to joints selected by enabled_mask. q is rad, "
           "dq_limit is rad/s, current_limit_norm is 0..1.")
      .def("send_gripper_command", &sendGripperCommand, arg("q"), arg("dq"), arg("tau"), arg("kp"),
           arg("kd"), arg("control_mode") = 1,
           "Send a gripper command. No gravity compensation — pure MIT torque.")
      .def("emergency_stop", &Arm::emergencyStop, "Send an emergency stop (fire-and-forget)")
      .def("get_arm_status", &getArmStatus,
           "Return latest cached ArmStatus as a dict with keys: mode, seq, timestamp_us, q, dq, "
           "tau")
      .def("get_gripper_status", &getGripperStatus,
           "Return latest cached GripperStatus as a dict with keys: q, dq, tau, temp_c, enabled")
      .def("link_stats", &getLinkStats,
           "Return the link's counters since this Arm was made as a dict (never reset by a "
           "reconnect); last_arm_status_age_s is inf before the first ArmStatus")
      .def("get_motor_feedback", &getMotorFeedback, arg("timeout") = 0.5,
           "Request motor feedback from firmware (request-response, blocking). timeout in "
           "seconds.")
      .def("home_all", &homeAll, arg("timeout") = 0.5,
           "Request home-all. Returns True on ack. timeout in seconds.")
      .def("clear_faults", &clearFaults, arg("timeout") = 0.5,
           "Clear all faults. Returns True on ack. timeout in seconds.")
      .def("set_zero", &setZero, arg("joint_id"), arg("timeout") = 0.5,
           "Set the current position of one joint (0..5) or gripper (6) as its zero point (DM "
           "0xFE frame). Returns True on firmware ACK.");
}

}  // namespace tavrin::usb::python
