// Streams a smooth six-joint trajectory in MIT mode through tavrin::usb::Arm and reports how
// well the arm followed it: the C++ twin of stream_trajectory.py, without the plot.
//
//   stream_trajectory --device /dev/ttyACM0        a real arm
//   stream_trajectory --device /tmp/arm.tty        tavrin-sim started with --link /tmp/arm.tty

#include <tavrin/usb.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tavrin::usb::Arm;
using Clock = std::chrono::steady_clock;
using Joints = std::array<float, 6>;

constexpr Joints kKp = {60, 80, 60, 20, 15, 20};
constexpr Joints kKd = {3, 4, 3, 1, 0.8f, 0.8f};
constexpr uint8_t kMitWithGravity = 0x05;  // type MIT, the controller's gravity compensation on
constexpr uint8_t kHomingMode = 2;         // ArmStatus.mode of the simulated controller homing
// Each joint swings out and back a whole number of times: it starts and ends at rest at 0.
constexpr std::array<double, 6> kAmplitude = {0.6, 0.4, -0.5, 0.8, 0.5, 0.8};
constexpr std::array<int, 6> kSwings = {1, 1, 1, 2, 2, 2};
constexpr std::chrono::milliseconds kRequestTimeout{1000};

struct Options {
  std::string device = "/dev/ttyACM0";
  double duration = 4.0;
  double rate = 500.0;
};

struct Sample {
  Joints target;
  Joints measured;
};

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: stream_trajectory [--device PATH] [--duration SECONDS] [--rate HZ]\n"
               "  --device    serial device of the controller: /dev/ttyACM0 for a real arm\n"
               "              (the default), or the path or --link of tavrin-sim\n"
               "  --duration  seconds of streaming (default 4)\n"
               "  --rate      MIT commands per second (default 500)\n");
}

// Every option except --help consumes the argument after it, so the index moves twice per option.
// A value std::stod cannot convert throws, and main() reports it like the errors thrown here.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    }
    if (i + 1 == argc) throw std::runtime_error("missing value after " + std::string(arg));
    const char* value = argv[++i];
    if (arg == "--device") {
      options.device = value;
    } else if (arg == "--duration") {
      options.duration = std::stod(value);
    } else if (arg == "--rate") {
      options.rate = std::stod(value);
    } else {
      throw std::runtime_error("unknown option " + std::string(arg));
    }
  }
  // Written as a negated test so that NaN, which std::stod accepts, is refused along with zero and
  // negatives. Both values are divisors later.
  if (!(options.duration > 0 && options.rate > 0)) {
    throw std::runtime_error("--duration and --rate must be above 0");
  }
  return options;
}

// A·sin²(π·n·t/T) and its derivative: smooth from rest to rest.
void trajectory(double t, double duration, Joints& q, Joints& dq) {
  for (size_t j = 0; j < 6; ++j) {
    // With amplitude 0.6, one swing and 4 s, t = 1 gives phase π/4, so q is 0.3 rad and dq about
    // 0.47 rad/s; t = 2 gives the peak, 0.6 rad at zero speed.
    const double phase = std::numbers::pi * kSwings[j] * t / duration;
    q[j] = static_cast<float>(kAmplitude[j] * std::sin(phase) * std::sin(phase));
    // The chain rule yields 2·sin·cos of the phase, folded here into the sine of twice the phase.
    dq[j] = static_cast<float>(kAmplitude[j] * std::numbers::pi * kSwings[j] / duration *
                               std::sin(2 * phase));
  }
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + " failed (no answer, or the controller refused)");
}

// Polls every 5 ms and returns the seconds waited. The condition is tested before the clock, so
// one that already holds succeeds at once; a condition that blocks can stretch the wait beyond
// `seconds`.
double waitFor(const std::function<bool()>& condition, double seconds, const std::string& what) {
  const auto start = Clock::now();
  while (!condition()) {
    if (Clock::now() - start > std::chrono::duration<double>(seconds)) {
      throw std::runtime_error(what + " did not happen in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One digit per motor, in the record's order. A request that fails returns an all-zero record,
// which reads as all '0'.
std::string enabledBits(Arm& arm) {
  std::string bits;
  for (const auto& motor : arm.getMotorFeedback(kRequestTimeout).motors) {
    bits += motor.enabled ? '1' : '0';
  }
  return bits;
}

void run(const Options& options) {
  Arm::Config config;
  config.device = options.device;
  Arm arm(config);
  if (!arm.connect()) throw std::runtime_error("cannot open " + options.device);

  // connect() only opens the device; isConnected() also needs a recent ArmStatus, so this waits
  // for the controller to be heard.
  const double waited = waitFor([&] { return arm.isConnected(); }, 3.0, "telemetry");
  std::printf("connected to %s; telemetry after %.3f s\n", options.device.c_str(), waited);
  require(arm.startSession(kRequestTimeout), "startSession");
  require(arm.homeAll(kRequestTimeout), "homeAll");
  // homeAll() returns once the request is answered, so the end of the motion has to be read from
  // telemetry: out of homing mode, with each joint within 0.01 rad of zero and nearly still. The
  // trajectory starts at zero, so streaming then begins without a jump.
  const double homed = waitFor(
      [&] {
        const tavrin::usb::ArmStatus status = arm.getArmStatus();
        if (status.mode == kHomingMode) return false;  // set-points sent now are ignored
        for (size_t j = 0; j < 6; ++j) {
          if (std::abs(status.q[j]) > 0.01f || std::abs(status.dq[j]) > 0.05f) return false;
        }
        return true;
      },
      5.0, "homing");
  std::printf("homed in %.2f s\n", homed);
  for (uint8_t j = 0; j < 6; ++j) {
    require(arm.setMotorControlMode(j, tavrin::usb::MotorControlMode::MIT, kRequestTimeout),
            "setMotorControlMode(" + std::to_string(j) + ", MIT)");
  }

  // One set-point per period on absolute deadlines, so lateness does not add up.
  const Joints zeros{};
  std::vector<Sample> samples;
  // At 500 Hz the period is 2 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.rate));
  const auto start = Clock::now();
  for (;;) {
    // Time comes from the clock, not from a cycle count, so a late cycle sends the point due now
    // instead of trailing behind the curve.
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (t > options.duration) break;
    Sample sample;
    Joints dq;
    trajectory(t, options.duration, sample.target, dq);
    arm.sendMitCommand(sample.target.data(), dq.data(), zeros.data(), kKp.data(), kKd.data(),
                       kMitWithGravity);
    // Read right after the send without waiting for a newer status, so the recorded error includes
    // the arm's lag behind its target.
    const tavrin::usb::ArmStatus status = arm.getArmStatus();
    std::copy(std::begin(status.q), std::end(status.q), sample.measured.begin());
    samples.push_back(sample);
    // The sample count doubles as the cycle number: after the third sample at 500 Hz the wake-up
    // is 6 ms after start. A deadline already past returns at once, letting the loop catch up.
    std::this_thread::sleep_until(start + period * static_cast<int64_t>(samples.size()));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  const tavrin::usb::MotorFeedbackArray feedback = arm.getMotorFeedback(kRequestTimeout);
  // getMotorFeedback() returns a record, not a bool; a failed request leaves it all zero, so a
  // cleared enabled flag on the first motor also catches a missing answer.
  require(feedback.motors[0].enabled, "getMotorFeedback");
  std::printf("commands: %zu in %.2f s = %.1f Hz (asked for %g Hz)\n\n", samples.size(), elapsed,
              samples.size() / elapsed, options.rate);
  std::printf("joint  rms error  max error  torque  temp\n");
  std::printf("         [mrad]     [mrad]   [N·m]  [°C]\n");
  for (size_t j = 0; j < 6; ++j) {
    double squares = 0;
    double worst = 0;
    for (const Sample& s : samples) {
      // Errors are in radians; the factor 1000 in the print turns them into mrad. Torque and
      // temperature come from the single reading taken after streaming.
      const double error = s.measured[j] - s.target[j];
      squares += error * error;
      worst = std::max(worst, std::abs(error));
    }
    std::printf("%5zu  %9.2f  %9.2f  %6.2f  %4.1f\n", j, 1000 * std::sqrt(squares / samples.size()),
                1000 * worst, feedback.motors[j].torque_nm, feedback.motors[j].temp_c);
  }
  std::printf("\n");

  // emergencyStop() returns no result, so its effect is confirmed by polling the motors' enabled
  // flags.
  arm.emergencyStop();
  waitFor([&] { return enabledBits(arm) == "0000000"; }, 2.0, "the emergency stop");
  std::printf("enabled bits after emergencyStop: %s\n", enabledBits(arm).c_str());
  require(arm.clearFaults(kRequestTimeout), "clearFaults");
  // clearFaults() succeeds on any answer, whatever its status, so the motors are polled here too.
  waitFor([&] { return enabledBits(arm) == "1111111"; }, 2.0, "re-enabling after clearFaults");
  std::printf("enabled bits after clearFaults:   %s\n", enabledBits(arm).c_str());
  require(arm.stopSession(kRequestTimeout), "stopSession");
  arm.disconnect();
}

}  // namespace

// Parsing happens inside the try block, so bad options and failed requests alike end as one line
// on stderr and exit code 1.
int main(int argc, char** argv) {
  try {
    run(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
  return 0;
}
