// A first program: connect, open a session, hold the arm for a second with MIT set-points
// streamed on the arm's telemetry, read the motors, and let go.
//
//   first_program /dev/ttyACM0     a real arm
//   first_program /tmp/arm.tty     tavrin-sim --link /tmp/arm.tty

#include <tavrin/usb.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  using namespace tavrin::usb;
  using namespace std::chrono_literals;

  Arm::Config config;
  config.device = argc > 1 ? argv[1] : "/dev/ttyACM0";
  Arm arm(config);
  if (!arm.connect()) {
    std::fprintf(stderr, "cannot open %s: %s\n", config.device.c_str(),
                 arm.lastConnectError().message().c_str());
    return 1;
  }
  bool ok = arm.startSession(1000ms);
  for (uint8_t joint = 0; ok && joint < 6; ++joint) {
    ok = arm.setMotorControlMode(joint, MotorControlMode::MIT, 1000ms);
  }
  if (!ok) {
    std::fprintf(stderr, "the controller did not open the session\n");
    return 1;
  }

  // One cycle per new status (1 kHz): each set-point goes out as soon as it is computed.
  const std::array<float, 6> zeros{};
  const std::array<float, 6> kp = {60, 80, 60, 20, 15, 20};
  const std::array<float, 6> kd = {3, 4, 3, 1, 0.8f, 0.8f};
  ControlLoop loop(arm, 1000, ControlLoop::Sync::Telemetry);
  ArmStatusSample sample;
  std::array<float, 6> hold{};
  for (int cycle = 0; cycle < 1000 && loop.next(sample); ++cycle) {
    if (cycle == 0) {
      for (size_t j = 0; j < 6; ++j) hold[j] = sample.status.q[j];  // stay where the arm is
    }
    // MIT with the controller's gravity compensation (control mode 0x05).
    arm.sendMitCommand(hold.data(), zeros.data(), zeros.data(), kp.data(), kd.data(), 0x05);
  }

  const MotorFeedbackArray feedback = arm.getMotorFeedback(1000ms);
  for (const MotorFeedback& motor : feedback.motors) {
    std::printf("joint %u: %+.3f rad, %.1f C, enabled %d\n", unsigned{motor.joint_id},
                motor.position_rad, motor.temp_c, int{motor.enabled});
  }
  std::printf("set-points written: %llu\n",
              static_cast<unsigned long long>(arm.linkStats().frames_written));
  ok = arm.stopSession(1000ms);
  arm.disconnect();
  return ok ? 0 : 1;
}
