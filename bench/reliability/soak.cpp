// A long run against a controller (scripts/soak.sh starts the simulator with frame loss): MIT
// set-points at 1 kHz, a service request every 100 ms from another thread, and the telemetry
// watched by a third. Prints what was asked and what came of it, and the resident memory at the
// start and the end, so leaks and lost work show. Not a test: it asserts nothing.
//
// Usage: tavrin_usb_soak --device PATH [--seconds N] [--session-timeout-ms N]

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tavrin/usb/arm.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::usb::Arm;

// Resident set size in kB as the kernel reports it, or -1 if the line is not found.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests only for a prefix. strtol skips the padding after the colon and
    // stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A signal can end the sleep early with a non-zero result. The deadline is absolute, so sleeping
// again does not lengthen the wait. It must be a valid time, with tv_nsec below one second, or the
// call would fail forever.
void sleepUntil(const timespec& t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// Carries whole seconds so that tv_nsec stays in range: 999,500,000 + 1,000,000 becomes one more
// second and 500,000 ns.
void advance(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
}

struct Options {
  std::string device;
  double seconds = 600;
  int session_timeout_ms = 50;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop's own step then goes past it to the next option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--device") {
      o.device = value();
    } else if (arg == "--seconds") {
      o.seconds = std::atof(value());
    } else if (arg == "--session-timeout-ms") {
      o.session_timeout_ms = std::atoi(value());
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      std::exit(2);
    }
  }
  // Written as a negation so that NaN is refused too, along with zero, negative numbers and text
  // that atof turns into 0.
  if (o.device.empty() || !(o.seconds > 0)) {
    std::fprintf(stderr, "usage: tavrin_usb_soak --device PATH [--seconds N]\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Arm::Config config;
  config.device = options.device;
  config.session_timeout_ms = std::chrono::milliseconds(options.session_timeout_ms);
  config.max_retries = 3;
  Arm arm(config);
  if (!arm.connect()) {
    std::fprintf(stderr, "cannot open %s\n", options.device.c_str());
    return 1;
  }
  // A true result from connect() is not taken as a live link, so this polls for up to five
  // seconds. If time runs out the run still goes on, and startSession decides.
  const auto connect_deadline = Clock::now() + std::chrono::seconds(5);
  while (!arm.isConnected() && Clock::now() < connect_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!arm.startSession(std::chrono::seconds(2))) {
    std::fprintf(stderr, "the session did not start\n");
    return 1;
  }
  for (uint8_t joint = 0; joint < 6; ++joint) {
    arm.setMotorControlMode(joint, tavrin::usb::MotorControlMode::MIT, std::chrono::seconds(2));
  }
  // Taken after the session and modes are set up, so that memory allocated for them does not show
  // as growth.
  const long rss_start = residentKb();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> requests{0}, succeeded{0};
  std::thread requester([&] {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    // relaxed: a stop flag and tallies, read after join.
    while (!stop.load(std::memory_order_relaxed)) {
      // The schedule is absolute. A request that takes 2 s leaves about 20 deadlines in the past,
      // and the next requests follow without a pause until it has caught up.
      advance(next, 100'000'000);
      sleepUntil(next);
      requests.fetch_add(1, std::memory_order_relaxed);
      const auto feedback = arm.getMotorFeedback(std::chrono::seconds(2));
      const auto* bytes = reinterpret_cast<const uint8_t*>(&feedback);
      bool answered = false;
      // A request counts as answered if any byte of the returned object is non-zero; an all-zero
      // result counts as failed.
      for (size_t i = 0; i < sizeof feedback; ++i) answered |= bytes[i] != 0;
      if (answered) succeeded.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::atomic<uint64_t> seen{0}, missed{0};
  std::thread watcher([&] {
    // The status already held at the start is the baseline and is not counted.
    uint32_t last = arm.getArmStatus().seq;
    while (!stop.load(std::memory_order_relaxed)) {
      const uint32_t seq = arm.getArmStatus().seq;
      if (seq != last) {
        seen.fetch_add(1, std::memory_order_relaxed);
        // A step from 10 to 14 adds one seen and three missed. Unsigned arithmetic keeps this
        // right across the wrap: from 4,294,967,295 to 1 gives one missed.
        missed.fetch_add(seq - last - 1, std::memory_order_relaxed);
        last = seq;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  uint64_t setpoints = 0;
  const float zeros[6] = {};
  const float kp[6] = {20, 20, 20, 10, 5, 5};
  const float kd[6] = {1, 1, 1, 0.5f, 0.2f, 0.2f};
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
  while (Clock::now() < end) {
    float q[6];
    // At 1000 steps a second, 0.002 per step is 2 rad/s, so each joint swings between -0.3 and 0.3
    // about every 3.1 s. Adding j sets neighbouring joints one radian apart.
    for (int j = 0; j < 6; ++j) q[j] = 0.3f * std::sin(0.002f * setpoints + j);
    arm.sendMitCommand(q, zeros, zeros, kp, kd, 0x01);
    ++setpoints;
    advance(next, 1'000'000);
    sleepUntil(next);
  }
  // Both threads use arm, so they are joined before the session is stopped. The requester may
  // first have to finish a call that waits up to two seconds.
  stop.store(true, std::memory_order_relaxed);
  requester.join();
  watcher.join();
  // Read before disconnecting, so both readings are taken with the link still in use.
  const long rss_end = residentKb();
  arm.stopSession(std::chrono::seconds(2));
  arm.disconnect();

  const uint64_t made = requests.load();
  const uint64_t ok = succeeded.load();
  std::printf("set-points sent: %llu in %.0f s\n", static_cast<unsigned long long>(setpoints),
              options.seconds);
  std::printf("service requests: %llu made, %llu succeeded, %llu failed\n",
              static_cast<unsigned long long>(made), static_cast<unsigned long long>(ok),
              static_cast<unsigned long long>(made - ok));
  // Zero when no new status came in, which the percentage below guards against. With 990 seen and
  // 10 missed it prints 1.00%.
  const uint64_t total = seen.load() + missed.load();
  std::printf("telemetry: %llu ArmStatus seen, %llu not seen (%.2f%%, counted from seq gaps)\n",
              static_cast<unsigned long long>(seen.load()),
              static_cast<unsigned long long>(missed.load()),
              total > 0 ? 100.0 * static_cast<double>(missed.load()) / total : 0.0);
  std::printf("resident memory: %ld kB at start, %ld kB at end (%+ld kB)\n", rss_start, rss_end,
              rss_end - rss_start);
  return 0;
}
