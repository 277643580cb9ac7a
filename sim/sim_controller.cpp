#include "sim/sim_controller.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "protocol/encode_frame.h"
#include "sim/monotonic_clock.h"

namespace tavrin::sim {
namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kNever = nanoseconds::max();
// A stall longer than this (the process was stopped) is skipped, not replayed.
constexpr nanoseconds kMaxCatchUp = std::chrono::seconds(1);
// Reads per loop pass before telemetry gets its turn again.
constexpr int kMaxReadsPerPass = 64;
// While no host has the device open, a hang-up is all poll() reports, so the loop looks
// for a host this often instead.
constexpr nanoseconds kHostCheckPeriod = std::chrono::milliseconds(5);

uint64_t seedOf(const SimOptions& options) {
  if (options.seed) return *options.seed;
  // getentropy rather than std::random_device, whose arc4random would make the wheels'
  // simulator need glibc 2.36. It fails only on kernels older than 3.17.
  uint64_t seed = 0;
  if (::getentropy(&seed, sizeof seed) != 0) {
    seed = static_cast<uint64_t>(monotonicNow().count()) ^ static_cast<uint64_t>(::getpid());
  }
  return seed;
}

nanoseconds periodOf(double hz) {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(1.0 / hz));
}

std::optional<nanoseconds> controllerRequestPeriod(const SimOptions& options) {
  if (!options.controller_requests_s) return std::nullopt;
  return std::chrono::duration_cast<nanoseconds>(
      std::chrono::duration<double>(*options.controller_requests_s));
}

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

SimController::SimController(SimOptions options, FrameObserver observer)
    : options_(std::move(options)),
      seed_(seedOf(options_)),
      device_(options_.link),
      observer_(std::move(observer)),
      inbound_(options_.drop, options_.corrupt, seed_),
      outbound_(options_.drop, options_.corrupt, seed_ ^ 0x9E3779B97F4A7C15ull),
      controller_requests_(controllerRequestPeriod(options_), 1, counters_) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throwErrno("eventfd");
  schedule_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (schedule_fd_ < 0) {
    ::close(wake_fd_);
    throwErrno("eventfd");
  }
  if (options_.rate_hz > 0.0) arm_status_period_ = periodOf(options_.rate_hz);
  if (options_.hand_guided) model_.guideByHand();
  if (options_.start_in_session) model_.startSession();
}

SimController::~SimController() {
  ::close(schedule_fd_);
  ::close(wake_fd_);
}

void SimController::requestStop() {
  const uint64_t one = 1;
  // Fails only when the counter would overflow, and then a stop is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void SimController::streamArmStatus(double rate_hz, std::chrono::nanoseconds first) {
  {
    std::lock_guard lock(schedule_mutex_);
    new_schedule_ = ArmStatusSchedule{rate_hz > 0.0 ? periodOf(rate_hz) : nanoseconds(0), first};
  }
  const uint64_t one = 1;
  // Fails only when the counter would overflow, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(schedule_fd_, &one, sizeof one);
}

void SimController::takeArmStatusSchedule() {
  uint64_t wakes = 0;
  [[maybe_unused]] const ssize_t drained = ::read(schedule_fd_, &wakes, sizeof wakes);
  std::lock_guard lock(schedule_mutex_);
  if (!new_schedule_) return;
  arm_status_period_ = new_schedule_->period;
  next_arm_status_ = new_schedule_->first;
  new_schedule_.reset();
}

void SimController::run(int stop_fd) {
  now_ = monotonicNow();
  model_time_ = now_;
  next_arm_status_ = now_;
  next_gripper_status_ = now_;
  stop_reading_at_ = kNever;
  if (options_.stop_reading_after_s) {
    stop_reading_at_ = now_ + std::chrono::duration_cast<nanoseconds>(
                                  std::chrono::duration<double>(*options_.stop_reading_after_s));
  }
  controller_requests_.start(now_);
  takeArmStatusSchedule();

  bool readable = false;
  for (;;) {
    now_ = monotonicNow();
    advanceModel();
    if (reading_ && now_ >= stop_reading_at_) reading_ = false;
    if (!host_present_ && hostHasDeviceOpen()) {
      host_present_ = true;
      // Status slots that passed with no host to send them to were never due.
      next_arm_status_ = std::max(next_arm_status_, now_);
    }
    if (readable && reading_) readDevice();
    sendDueAnswers();
    sendTelemetry();
    sendControllerRequests();
    if (!host_present_) {
      output_.clear();  // what a host that left did not read is stale for the next one
    } else if (!output_.flush(device_.fd())) {
      throwErrno("write to the pseudo-terminal");
    }
    line_full_ = !output_.empty();

    pollfd fds[4] = {
        {host_present_ ? device_.fd() : -1,
         static_cast<short>((reading_ ? POLLIN : 0) | (output_.empty() ? 0 : POLLOUT)), 0},
        {wake_fd_, POLLIN, 0},
        {schedule_fd_, POLLIN, 0},
        {stop_fd, POLLIN, 0},
    };
    nanoseconds deadline = nextDeadline();
    if (!host_present_) deadline = std::min(deadline, now_ + kHostCheckPeriod);
    const nanoseconds wait = std::max(nanoseconds(0), deadline - monotonicNow());
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    const nfds_t count = stop_fd >= 0 ? 4 : 3;
    if (::ppoll(fds, count, &timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      throwErrno("ppoll");
    }
    if (fds[1].revents != 0 || (count == 4 && fds[3].revents != 0)) return;
    if (fds[2].revents != 0) takeArmStatusSchedule();
    if ((fds[0].revents & POLLNVAL) != 0) {
      errno = EBADF;
      throwErrno("pseudo-terminal");
    }
    readable = (fds[0].revents & POLLIN) != 0;
    // Input the host wrote before closing is still read on the next pass.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && !readable) host_present_ = false;
  }
}

bool SimController::hostHasDeviceOpen() const {
  pollfd device{device_.fd(), 0, 0};
  return ::poll(&device, 1, 0) >= 0 && (device.revents & POLLHUP) == 0;
}

nanoseconds SimController::nextDeadline() const {
  nanoseconds deadline = controller_requests_.nextDeadline();
  if (reading_) deadline = std::min(deadline, stop_reading_at_);
  if (!delayed_.empty()) deadline = std::min(deadline, delayed_.front().due);
  // Without a host the telemetry clock need not wake the loop: nothing would be sent.
  if (host_present_) {
    if (arm_status_period_.count() > 0) deadline = std::min(deadline, next_arm_status_);
    if (options_.gripper_rate_hz > 0.0) deadline = std::min(deadline, next_gripper_status_);
  }
  return deadline;
}

void SimController::advanceModel() {
  const nanoseconds elapsed = std::min(now_ - model_time_, kMaxCatchUp);
  model_.advance(elapsed);
  model_time_ = now_;
}

void SimController::readDevice() {
  uint8_t chunk[usb::FrameBuffer::kMaxChunk];
  for (int pass = 0; pass < kMaxReadsPerPass; ++pass) {
    const ssize_t n = ::read(device_.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if ((n < 0 && errno == EIO) || n == 0) {
      host_present_ = false;  // the host closed the device; everything it wrote is read
      return;
    }
    if (n < 0) throwErrno("read from the pseudo-terminal");
    read_at_ = monotonicNow();
    const size_t len = static_cast<size_t>(n);
    SimCounters::add(counters_.bytes_corrupted_in, inbound_.corrupt(chunk, len));
    // After every scan at most one incomplete frame stays buffered, so a chunk always fits.
    (void)frames_.append(chunk, len);
    SimCounters::add(counters_.bad_frames, frames_.scan(*this));
  }
}

bool SimController::send(uint16_t command_id, const uint8_t* payload, size_t len) {
  if (!host_present_) return false;
  uint8_t frame[usb::kMaxFrame];
  size_t frame_len = 0;
  if (!usb::encodeFrame(tx_sequence_, command_id, payload, len, frame, frame_len)) return false;
  ++tx_sequence_;  // taken by this frame even when the fault injection drops it
  if (outbound_.dropFrame()) {
    SimCounters::add(counters_.frames_dropped_out);
    return false;
  }
  SimCounters::add(counters_.bytes_corrupted_out, outbound_.corrupt(frame, frame_len));
  if (!output_.push(frame, frame_len)) {
    SimCounters::add(counters_.frames_not_written);
    return false;
  }
  return true;
}

void SimController::sendTelemetry() {
  if (!host_present_) return;
  // A late loop pass sends one frame and moves on rather than a burst of stale ones.
  auto nextAfter = [this](nanoseconds due, nanoseconds period) {
    return due + period > now_ ? due + period : now_ + period;
  };
  if (arm_status_period_.count() > 0 && now_ >= next_arm_status_) {
    usb::ArmStatus status = model_.armStatus();
    status.seq = status_seq_++;
    status.timestamp_us =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now_).count());
    if (send(usb::command::ArmStatus, reinterpret_cast<const uint8_t*>(&status), sizeof status)) {
      SimCounters::add(counters_.arm_status_sent);
      if (line_full_) SimCounters::add(counters_.arm_status_held_back);
    }
    const nanoseconds late = now_ - next_arm_status_;
    SimCounters::add(counters_.arm_status_skipped,
                     static_cast<uint64_t>(late / arm_status_period_));
    next_arm_status_ = nextAfter(next_arm_status_, arm_status_period_);
  }
  if (options_.gripper_rate_hz > 0.0 && now_ >= next_gripper_status_) {
    const usb::GripperStatus status = model_.gripperStatus();
    if (send(usb::command::GripperStatus, reinterpret_cast<const uint8_t*>(&status),
             sizeof status)) {
      SimCounters::add(counters_.gripper_status_sent);
    }
    next_gripper_status_ = nextAfter(next_gripper_status_, periodOf(options_.gripper_rate_hz));
  }
}

void SimController::sendControllerRequests() {
  // Requests wait for a host rather than fail against an empty line.
  if (!host_present_) return;
  if (auto payload = controller_requests_.due(now_)) {
    send(usb::command::Request620D, payload->data(), payload->size());
  }
}

}  // namespace tavrin::sim
