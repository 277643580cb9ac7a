#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "tavrin/usb/arm.h"
#include "tavrin/usb/status_sample.h"

namespace tavrin::usb {

// A control loop's pacing: each next() returns at the start of a cycle with the freshest
// ArmStatus, either on a fixed clock (every 1/hz seconds, on absolute deadlines that do not
// drift) or on the arm's own telemetry (the moment a newer status arrives, so a command
// computed from it goes out at once). The loop's body runs between two next() calls:
//
//   ControlLoop loop(arm, 1000, ControlLoop::Sync::Telemetry);
//   ArmStatusSample sample;
//   while (loop.next(sample)) arm.sendMitCommand(...);
//
// A lost device (unplugged, or its controller gone) never hands out the status it left behind:
// without Arm::Config::auto_reconnect the loop ends; with it, next() waits until the device is
// back and has sent a status. One thread runs next(); stop() and stats() may be called from any
// thread.
class ControlLoop {
 public:
  enum class Sync : uint8_t { Clock = 0, Telemetry = 1 };

  // Why next() returned false, the last time it did.
  enum class End : uint8_t {
    None = 0,          // it has not, or a cycle started since
    Stopped = 1,       // stop() was called
    Disconnected = 2,  // the arm is not connected: never was, or disconnect() was called
    DeviceLost = 3,    // the device went away, without auto_reconnect
    Interrupted = 4,   // `keep_waiting` returned false
    BadRate = 5,       // the loop was made with a rate validRate() refuses: it never runs
  };

  struct Stats {
    uint64_t cycles = 0;           // next() calls that started a cycle
    uint64_t overruns = 0;         // bodies that took longer than a period (1/hz)
    double longest_overrun_s = 0;  // the most a body took beyond its period
    uint64_t no_fresh_status = 0;  // cycles that got no status newer than the previous cycle's
    End ended = End::None;
    uint64_t device_losses = 0;  // times next() found the device lost
    double lost_wait_s = 0;      // time next() spent waiting for a lost device to come back
  };

  // A telemetry-paced cycle waits this many periods for a newer status before it starts with
  // the one it has (counted in no_fresh_status), so a silent controller does not stop the loop.
  static constexpr int kTelemetryPatience = 10;

  // The rates a loop runs at, in Hz: from a cycle every 100 s to 10 kHz, beyond what the link
  // carries, with a period of 100 us that the clock's sleeps still resolve.
  static constexpr double kMinHz = 0.01;
  static constexpr double kMaxHz = 10000;
  // Whether `hz` lies within [kMinHz, kMaxHz] (NaN and the infinities do not).
  static constexpr bool validRate(double hz) { return hz >= kMinHz && hz <= kMaxHz; }

  // `hz`: the clock's rate, or the telemetry's expected rate, which sets the period that
  // overruns are measured against. A rate validRate() refuses makes a loop that never runs:
  // next() returns false at once, with stats().ended BadRate.
  ControlLoop(const Arm& arm, double hz, Sync sync);
  ~ControlLoop();
  ControlLoop(const ControlLoop&) = delete;
  ControlLoop& operator=(const ControlLoop&) = delete;

  // Waits for the next cycle and fills `sample` with the freshest status. False, with `sample`
  // unchanged, once stop() was called, the arm is disconnected, the device is lost without
  // auto_reconnect or `keep_waiting` (asked about every 50 ms while waiting) returned false;
  // stats().ended says which.
  bool next(ArmStatusSample& sample, const Arm::KeepWaiting& keep_waiting = {});

  // Any thread: the current or next next() returns false within about 50 ms.
  void stop() { stopped.store(true, std::memory_order_relaxed); }

  // Any thread.
  Stats stats() const;

 private:
  using Clock = std::chrono::steady_clock;
  class Timer;

  bool waitForClock(Clock::time_point now, const Arm::KeepWaiting& keep_waiting);
  // Empty when stop() or `keep_waiting` ended the wait.
  std::optional<StatusWait> waitForTelemetry(Clock::time_point now, ArmStatusSample& sample,
                                             const Arm::KeepWaiting& keep_waiting);
  // With auto_reconnect: waits until the lost device is back and has sent a status, or the arm
  // is disconnected; empty when stop() or `keep_waiting` ended the wait.
  std::optional<StatusWait> waitThroughLoss(ArmStatusSample& sample,
                                            const Arm::KeepWaiting& keep_waiting);
  bool keepGoing(const Arm::KeepWaiting& keep_waiting) const;
  // Records why next() returns false, and returns false.
  bool end(End why);
  // What ended a wait that stop() or `keep_waiting` cut short.
  End cutShort() const;

  const Arm& arm;                  // the loop's thread; outlives the loop
  const bool runs;                 // set once: whether the rate was valid
  const Clock::duration period;    // set once
  const Sync sync;                 // set once
  const bool waits_through_loss;   // set once: the arm's auto_reconnect
  std::unique_ptr<Timer> timer;    // the loop's thread
  Clock::time_point deadline{};    // the loop's thread: the clock's next cycle
  Clock::time_point body_start{};  // the loop's thread: when the last next() returned
  uint64_t last_number = 0;        // the loop's thread
  bool started = false;            // the loop's thread
  // Set by stop() from any thread, read by the loop's thread between waits. Relaxed: a request
  // that publishes no other data.
  std::atomic<bool> stopped{false};
  mutable std::mutex stats_mutex;
  Stats counts;  // guarded by stats_mutex
};

}  // namespace tavrin::usb
