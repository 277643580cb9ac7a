#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace tavrin::usb::testing {

// Waits until `fd` reports one of `events` or `until` passes; false on time-out.
inline bool waitForFd(int fd, short events, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (p.revents & events) != 0;
  }
}

}  // namespace tavrin::usb::testing
