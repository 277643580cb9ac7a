/*
 * Opens a pseudo-terminal and sets up its two ends, closing both again if any step after the
 * opening fails.
 */
#include "sim/raw_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin::sim {
namespace {

// Reads errno, so call it straight after the failing call; the error is then in the exception
// before any close can change errno.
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

RawPty openRawPty() {
  RawPty pty;
  char name[128] = {};
  if (::openpty(&pty.controller_fd, &pty.device_fd, name, nullptr, nullptr) != 0) {
    throwErrno("openpty");
  }
  pty.device_path = name;
  try {
    makeRaw(pty.controller_fd);
    makeRaw(pty.device_fd);
    // F_SETFL replaces the status flags, so the present ones are read first and kept.
    const int flags = ::fcntl(pty.controller_fd, F_GETFL);
    if (flags < 0 || ::fcntl(pty.controller_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      throwErrno("fcntl");
    }
  } catch (...) {
    ::close(pty.controller_fd);
    ::close(pty.device_fd);
    throw;
  }
  return pty;
}

}  // namespace tavrin::sim
