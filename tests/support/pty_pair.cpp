/*
 * Wraps a pseudo-terminal whose controller side the test reads and writes under deadlines. The
 * reads share readUpTo(), which retries interrupted calls and polls when nothing is there yet. A
 * controller_fd_ of -1 marks the closed side, which makes writes of any bytes fail and reads come
 * back empty.
 */
#include "support/pty_pair.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "sim/raw_pty.h"
#include "support/wait_for_fd.h"

namespace tavrin::usb::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

// One read of at most `max` bytes once some are there; empty when none come before `until`.
std::vector<uint8_t> readUpTo(int fd, size_t max, Clock::time_point until) {
  std::vector<uint8_t> bytes(max);
  while (fd >= 0) {
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.resize(static_cast<size_t>(n));
      return bytes;
    }
    if (n < 0 && errno == EINTR) continue;
    // read() sets errno only when it returns -1, so zero is tested first. End of file, a real
    // error and the time-out all look the same to the caller: an empty result.
    if (n == 0 || errno != EAGAIN || !waitForFd(fd, POLLIN, until)) break;
  }
  return {};
}

}  // namespace

PtyPair::PtyPair() {
  sim::RawPty pty = sim::openRawPty();
  controller_fd_ = pty.controller_fd;
  device_fd_ = pty.device_fd;
  device_path_ = std::move(pty.device_path);
}

PtyPair::~PtyPair() {
  // Does nothing if the test has closed the controller side already, so a descriptor number reused
  // since then is not closed by mistake.
  closeController();
  ::close(device_fd_);
}

bool PtyPair::write(std::span<const uint8_t> bytes, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  size_t done = 0;
  while (done < bytes.size()) {
    if (controller_fd_ < 0) return false;
    const ssize_t n = ::write(controller_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN) {
      return false;
    } else if (!waitForFd(controller_fd_, POLLOUT, until)) {
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> PtyPair::readSome(std::chrono::milliseconds deadline) {
  return readUpTo(controller_fd_, 4096, Clock::now() + deadline);
}

std::vector<uint8_t> PtyPair::readExactly(size_t n, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::vector<uint8_t> bytes;
  while (bytes.size() < n) {
    // Asks only for what is still missing, so later bytes stay in the pty for the next read: with
    // n = 10 and 6 bytes read, the next call takes at most 4. All rounds share one deadline.
    const auto chunk = readUpTo(controller_fd_, n - bytes.size(), until);
    if (chunk.empty()) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  return bytes;
}

void PtyPair::closeController() {
  if (controller_fd_ >= 0) {
    ::close(controller_fd_);
    controller_fd_ = -1;
  }
}

void PtyPair::holdDeviceOutput(bool held) {
  // The suspension belongs to the terminal and not to this descriptor, so it also stalls a port
  // that opened the device by its path.
  if (::tcflow(device_fd_, held ? TCOOFF : TCOON) != 0) throwErrno("tcflow");
}

}  // namespace tavrin::usb::testing
