/*
 * Pushes a whole buffer into a non-blocking descriptor under one lock, sleeping in poll() whenever
 * the line is full.
 */
#include "controller/controller_pty.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::usb::bench {

ControllerPty::Written ControllerPty::writeAll(const uint8_t* bytes, size_t len,
                                               std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  // Set before the lock is taken, so time spent queueing behind another writer uses up patience
  // too.
  const auto give_up = Clock::now() + patience;
  std::lock_guard lock(write_mutex_);
  size_t done = 0;
  bool waited = false;
  while (done < len) {
    const ssize_t n = ::write(fd(), bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Written::GaveUp;
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return Written::GaveUp;
    waited = true;
    pollfd p{fd(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Written::GaveUp;
    }
  }
  return waited ? Written::AfterWaiting : Written::AtOnce;
}

}  // namespace tavrin::usb::bench
