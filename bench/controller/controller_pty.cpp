#include "controller/controller_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin::usb::bench {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

void makeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throwErrno("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throwErrno("tcsetattr");
}

}  // namespace

ControllerPty::ControllerPty() {
  char name[128] = {};
  if (::openpty(&controller_fd_, &device_fd_, name, nullptr, nullptr) != 0) throwErrno("openpty");
  device_path_ = name;
  try {
    makeRaw(controller_fd_);
    makeRaw(device_fd_);
    const int flags = ::fcntl(controller_fd_, F_GETFL);
    if (flags < 0 || ::fcntl(controller_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      throwErrno("fcntl");
    }
  } catch (...) {
    ::close(controller_fd_);
    ::close(device_fd_);
    throw;
  }
}

ControllerPty::~ControllerPty() {
  ::close(controller_fd_);
  ::close(device_fd_);
}

ControllerPty::Written ControllerPty::writeAll(const uint8_t* bytes, size_t len,
                                               std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + patience;
  std::lock_guard lock(write_mutex_);
  size_t done = 0;
  bool waited = false;
  while (done < len) {
    const ssize_t n = ::write(controller_fd_, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Written::GaveUp;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return Written::GaveUp;
    waited = true;
    pollfd p{controller_fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Written::GaveUp;
    }
  }
  return waited ? Written::AfterWaiting : Written::AtOnce;
}

}  // namespace tavrin::usb::bench
