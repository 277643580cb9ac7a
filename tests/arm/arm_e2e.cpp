// End-to-end checks of an Arm against tavrin-sim, run by scripts/test_windows.sh under Wine (and
// natively, for the figures beside Wine's). Bounds are generous: Wine adds milliseconds.
//
//   arm_e2e --device COM21 --check stop-reading   tavrin-sim --stop-reading-after 3
//   arm_e2e --device COM21 --check sim-killed     the script kills tavrin-sim after "streaming"
//   arm_e2e --device COM21 --check round-trip     prints homeAll round-trip figures

#include <tavrin/usb/arm.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tavrin::usb::Arm;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMitPeriod = 2ms;  // 500 Hz
constexpr auto kTelemetryDeadline = 15s;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU time of the whole process, every thread of it.
double cpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 100e-9;
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

bool waitFor(const std::function<bool()>& condition, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Streams zero-gain MIT set-points at 500 Hz until `until` says stop or `limit` passes; returns
// how long each sendMitCommand with its getArmStatus took, sorted.
std::vector<Clock::duration> stream(Arm& arm, Clock::duration limit,
                                    const std::function<bool()>& until) {
  const std::array<float, 6> zeros{};
  std::vector<Clock::duration> calls;
  const auto start = Clock::now();
  for (int64_t i = 1; Clock::now() - start < limit && !until(); ++i) {
    const auto before = Clock::now();
    arm.sendMitCommand(zeros.data(), zeros.data(), zeros.data(), zeros.data(), zeros.data(), 0x05);
    static_cast<void>(arm.getArmStatus());
    calls.push_back(Clock::now() - before);
    std::this_thread::sleep_until(start + kMitPeriod * i);
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}

bool connectAndWait(Arm& arm) {
  const bool opened = arm.connect();
  check(opened, "connect opens the device");
  if (!opened) return false;
  const bool live = waitFor([&] { return arm.isConnected(); }, kTelemetryDeadline);
  check(live, "telemetry arrives");
  return live;
}

// The controller stops reading 3 s after it starts: calls still return at once, a request fails
// at its time-out, and disconnect is prompt.
void stopReading(Arm& arm) {
  if (!connectAndWait(arm)) return;
  // A call that waited for the device would wait for good; a busy machine delays some calls
  // by a scheduling slice or more.
  const std::vector<Clock::duration> calls = stream(arm, 8s, [] { return false; });
  check(!calls.empty() && calls.back() < 1s,
        "streaming calls return at once (median " +
            std::to_string(seconds(calls[calls.size() / 2]) * 1e6) + " us, longest " +
            std::to_string(seconds(calls.back()) * 1e3) + " ms)");
  const auto before = Clock::now();
  const bool answered = arm.homeAll(500ms);
  const double waited = seconds(Clock::now() - before);
  check(!answered, "a request to a controller that does not read fails");
  check(waited >= 0.45 && waited < 2.0,
        "it fails at its 0.5 s time-out (" + std::to_string(waited) + " s)");
  const auto closing = Clock::now();
  arm.disconnect();
  const double took = seconds(Clock::now() - closing);
  check(took < 2.0, "disconnect is prompt (" + std::to_string(took) + " s)");
}

// The simulator is killed while set-points stream: the connection turns stale, and the port
// on a vanished device does not spin.
void simKilled(Arm& arm) {
  if (!connectAndWait(arm)) return;
  std::printf("streaming\n");
  std::fflush(stdout);
  stream(arm, 30s, [&] { return !arm.isConnected(); });
  check(!arm.isConnected(), "isConnected turns false once the controller is gone");
  // A measuring window, not a wait for an event: the port keeps reading a vanished device.
  const double cpu_before = cpuSeconds();
  std::this_thread::sleep_for(2s);
  const double cpu = cpuSeconds() - cpu_before;
  check(cpu < 0.5,
        "no spinning on the vanished device (" + std::to_string(cpu) + " s of CPU in 2 s)");
  const auto closing = Clock::now();
  arm.disconnect();
  const double took = seconds(Clock::now() - closing);
  check(took < 3.0, "disconnect is prompt (" + std::to_string(took) + " s)");
}

void roundTrip(Arm& arm, int count) {
  if (!connectAndWait(arm)) return;
  std::vector<double> micros;
  for (int i = 0; i < count + 10; ++i) {
    const auto before = Clock::now();
    const bool answered = arm.homeAll(1s);
    const double us = seconds(Clock::now() - before) * 1e6;
    if (!answered) {
      check(false, "homeAll answered");
      return;
    }
    if (i >= 10) micros.push_back(us);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("homeAll round trip, back to back: median %.0f us, p99 %.0f us (%zu)\n",
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size());
  arm.disconnect();
}

}  // namespace

int main(int argc, char** argv) {
  std::string device;
  std::string_view what;
  int count = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--device") device = argv[i + 1];
    if (arg == "--check") what = argv[i + 1];
    if (arg == "--count") count = std::max(1, std::atoi(argv[i + 1]));
  }
  Arm::Config config;
  config.device = device;
  Arm arm(config);
  if (what == "stop-reading") {
    stopReading(arm);
  } else if (what == "sim-killed") {
    simKilled(arm);
  } else if (what == "round-trip") {
    roundTrip(arm, count);
  } else {
    std::fprintf(stderr,
                 "usage: arm_e2e --device DEV --check stop-reading|sim-killed|round-trip\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
