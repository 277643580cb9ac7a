#include "tavrin/usb/control_loop.h"

#include <algorithm>

#include "os/deadline_timer.h"

namespace tavrin::usb {
namespace {

// How often a wait looks at stop() and KeepWaiting: Ctrl-C ends a loop within this.
constexpr std::chrono::milliseconds kWaitSlice{50};

// A valid rate's period; a loop that never runs keeps a second, which nothing reads.
std::chrono::steady_clock::duration periodOf(double hz) {
  if (!ControlLoop::validRate(hz)) return std::chrono::seconds(1);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / hz));
}

}  // namespace

class ControlLoop::Timer : public DeadlineTimer {};

ControlLoop::ControlLoop(const Arm& arm, double hz, Sync sync)
    : arm(arm),
      runs(validRate(hz)),
      period(periodOf(hz)),
      sync(sync),
      waits_through_loss(arm.config().auto_reconnect),
      timer(std::make_unique<Timer>()) {}

ControlLoop::~ControlLoop() = default;

bool ControlLoop::keepGoing(const Arm::KeepWaiting& keep_waiting) const {
  return !stopped.load(std::memory_order_relaxed) && (!keep_waiting || keep_waiting());
}

bool ControlLoop::end(End why) {
  std::lock_guard lock(stats_mutex);
  counts.ended = why;
  return false;
}

ControlLoop::End ControlLoop::cutShort() const {
  return stopped.load(std::memory_order_relaxed) ? End::Stopped : End::Interrupted;
}

bool ControlLoop::next(ArmStatusSample& sample, const Arm::KeepWaiting& keep_waiting) {
  if (!runs) return end(End::BadRate);
  const auto now = Clock::now();
  if (started) {
    const auto body = now - body_start;
    if (body > period) {
      std::lock_guard lock(stats_mutex);
      ++counts.overruns;
      counts.longest_overrun_s =
          std::max(counts.longest_overrun_s, std::chrono::duration<double>(body - period).count());
    }
  }
  if (stopped.load(std::memory_order_relaxed)) return end(End::Stopped);

  ArmStatusSample latest;
  StatusWait outcome = StatusWait::TimedOut;
  if (sync == Sync::Clock) {
    if (!waitForClock(now, keep_waiting)) return end(cutShort());
    // A deadline already passed: only a disconnected arm or a lost device ends the wait.
    outcome = arm.waitForArmStatus(last_number, Clock::time_point{}, latest);
  } else {
    const auto waited = waitForTelemetry(now, latest, keep_waiting);
    if (!waited) return end(cutShort());
    outcome = *waited;
  }
  if (outcome == StatusWait::DeviceLost) {
    if (!waits_through_loss) return end(End::DeviceLost);
    const auto waited = waitThroughLoss(latest, keep_waiting);
    if (!waited) return end(cutShort());
    outcome = *waited;
    // The clock starts afresh from the cycle the device is back for.
    deadline = Clock::now();
  }
  if (outcome == StatusWait::Disconnected) return end(End::Disconnected);
  if (stopped.load(std::memory_order_relaxed)) return end(End::Stopped);

  {
    std::lock_guard lock(stats_mutex);
    ++counts.cycles;
    if (latest.number == last_number) ++counts.no_fresh_status;
    counts.ended = End::None;
  }
  last_number = latest.number;
  sample = latest;
  started = true;
  body_start = Clock::now();
  return true;
}

bool ControlLoop::waitForClock(Clock::time_point now, const Arm::KeepWaiting& keep_waiting) {
  if (!started) {
    deadline = now;
  } else {
    deadline += period;
    // Cycles an overrun missed are skipped, not made up in a burst: the next one starts on the
    // clock's grid.
    if (deadline < now) deadline += ((now - deadline) / period + 1) * period;
  }
  for (;;) {
    const auto slice_end = std::min(deadline, Clock::now() + kWaitSlice);
    timer->sleepUntil(slice_end);
    if (slice_end == deadline) return !stopped.load(std::memory_order_relaxed);
    if (!keepGoing(keep_waiting)) return false;
  }
}

std::optional<StatusWait> ControlLoop::waitForTelemetry(Clock::time_point now,
                                                        ArmStatusSample& sample,
                                                        const Arm::KeepWaiting& keep_waiting) {
  const auto give_up = now + kTelemetryPatience * period;
  for (;;) {
    const auto slice_end = std::min(give_up, Clock::now() + kWaitSlice);
    const StatusWait outcome = arm.waitForArmStatus(last_number, slice_end, sample);
    if (outcome != StatusWait::TimedOut || slice_end == give_up) return outcome;
    if (!keepGoing(keep_waiting)) return std::nullopt;
  }
}

std::optional<StatusWait> ControlLoop::waitThroughLoss(ArmStatusSample& sample,
                                                       const Arm::KeepWaiting& keep_waiting) {
  {
    std::lock_guard lock(stats_mutex);
    ++counts.device_losses;
  }
  for (;;) {
    const auto slice_start = Clock::now();
    const StatusWait outcome =
        arm.waitForArmStatus(last_number, slice_start + kWaitSlice, sample, WhileLost::Wait);
    {
      std::lock_guard lock(stats_mutex);
      counts.lost_wait_s += std::chrono::duration<double>(Clock::now() - slice_start).count();
    }
    // A status ends the loss, and is newer than any the loop has had.
    if (outcome == StatusWait::Fresh || outcome == StatusWait::Disconnected) return outcome;
    if (!keepGoing(keep_waiting)) return std::nullopt;
  }
}

ControlLoop::Stats ControlLoop::stats() const {
  std::lock_guard lock(stats_mutex);
  return counts;
}

}  // namespace tavrin::usb
