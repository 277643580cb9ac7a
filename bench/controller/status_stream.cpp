#include "controller/status_stream.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "controller/controller_pty.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"
#include "sim/monotonic_clock.h"

namespace tavrin::usb::bench {
namespace {

constexpr size_t kArmStatusSize = 120;
constexpr size_t kSeqOffset = 4;
constexpr size_t kTimestampOffset = 8;
constexpr size_t kJointsOffset = 16;
constexpr size_t kGripperOffset = 100;
constexpr auto kWritePatience = std::chrono::milliseconds(20);

// A status that looks like a resting arm: mode 1, joints near zero, gripper enabled.
void fillRestingArm(uint8_t* payload) {
  payload[0] = 1;
  float joints[18] = {};
  for (int i = 0; i < 6; ++i) joints[i] = 0.05f * static_cast<float>(i);
  std::memcpy(payload + kJointsOffset, joints, sizeof joints);
  const float gripper[4] = {0.01f, 0.0f, 0.0f, 30.0f};
  std::memcpy(payload + kGripperOffset, gripper, sizeof gripper);
  payload[kGripperOffset + 16] = 1;
}

}  // namespace

StatusStream::StatusStream(ControllerPty& pty, uint32_t rate_hz, int64_t first_write_ns)
    : pty_(pty),
      period_ns_(1'000'000'000 / static_cast<int64_t>(rate_hz)),
      first_write_ns_(first_write_ns),
      thread_([this] { run(); }) {}

StatusStream::~StatusStream() {
  stop();
}

StatusStream::Summary StatusStream::stop() {
  // relaxed: the flag publishes nothing; join() orders the summary after the thread's writes.
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
  return summary_;
}

void StatusStream::run() {
  // The deadlines are the measurement: ask the kernel not to defer our wake-ups.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  uint8_t payload[kArmStatusSize] = {};
  fillRestingArm(payload);
  uint8_t frame[kMaxFrame];
  int64_t slot = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    const int64_t deadline = first_write_ns_ + slot * period_ns_;
    const timespec at{static_cast<time_t>(deadline / 1'000'000'000),
                      static_cast<long>(deadline % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    if (stop_.load(std::memory_order_relaxed)) break;

    const int64_t now = sim::monotonicNow().count();
    storeLe32(payload + kSeqOffset, static_cast<uint32_t>(summary_.written + 1));
    const uint64_t stamp_us = static_cast<uint64_t>(now / 1000);
    std::memcpy(payload + kTimestampOffset, &stamp_us, sizeof stamp_us);
    const size_t n = buildFrame(0, command::ArmStatus, payload, sizeof payload, frame);
    const ControllerPty::Written written = pty_.writeAll(frame, n, kWritePatience);
    if (written == ControllerPty::Written::GaveUp) {
      ++summary_.stalled;
    } else {
      if (summary_.written == 0) summary_.first_ns = now;
      summary_.last_ns = now;
      ++summary_.written;
      if (written == ControllerPty::Written::AfterWaiting) ++summary_.waited;
    }

    // Slots whose time passed, while a write waited or the thread was not scheduled, are
    // skipped rather than written in a burst.
    const int64_t next = (sim::monotonicNow().count() - first_write_ns_) / period_ns_ + 1;
    if (next > slot + 1) summary_.skipped += static_cast<uint64_t>(next - slot - 1);
    slot = std::max(slot + 1, next);
  }
}

}  // namespace tavrin::usb::bench
