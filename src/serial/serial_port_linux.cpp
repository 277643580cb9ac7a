#include "serial/serial_port_linux.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include "serial/asio_port_options.h"
#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

// Linux has no driver queue sizes to request; the low-latency flag is the nearest setting for a
// USB serial device. Devices without serial info (a pty) refuse it, which is harmless.
void requestLowLatency(int fd) {
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &info);
  }
}

// Opens the device as Asio's serial_port would, raw and without becoming the controlling
// terminal, but close-on-exec from the start: a child process started by the program, even in
// another thread at this very moment, must not keep the arm's device open (nor its lock).
// Non-blocking, so that writes never wait in the kernel: writeSome reports a full device
// instead, and Asio's own blocking write() waits for room itself.
int openRaw(const std::string& device, bool exclusive, std::error_code& error) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error.assign(errno, std::system_category());
    return -1;
  }
  // Locked before its settings are touched: a device another program holds is left exactly as
  // that program set it. A lock held elsewhere is EWOULDBLOCK to flock, EBUSY to the caller, as
  // a tty in exclusive mode answers open() itself.
  if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error.assign(errno == EWOULDBLOCK ? EBUSY : errno, std::system_category());
    ::close(fd);
    return -1;
  }
  termios settings{};
  if (::tcgetattr(fd, &settings) == 0) {
    ::cfmakeraw(&settings);
    settings.c_iflag |= IGNPAR;
    settings.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &settings) == 0) return fd;
  }
  error.assign(errno, std::system_category());
  ::close(fd);
  return -1;
}

}  // namespace

LinuxPortState::LinuxPortState(asio::io_context& io, asio::serial_port& port)
    : io_(io), port_(port), write_watch_(io) {}

std::error_code LinuxPortState::open(const std::string& device, bool exclusive) {
  std::error_code error;
  const int fd = openRaw(device, exclusive, error);
  if (fd < 0) {
    return error;
  }
  port_.assign(fd, error);
  if (error) {
    ::close(fd);
    return platformError(error);
  }
  requestLowLatency(fd);
  const int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) {
    return {errno, std::system_category()};
  }
  write_watch_.assign(watch_fd, error);
  if (error) {
    ::close(watch_fd);
    return platformError(error);
  }
  return {};
}

void LinuxPortState::close() {
  closed_ = true;
  std::error_code ignored;
  write_watch_.close(ignored);
}

std::error_code LinuxPortState::write(std::span<const uint8_t> bytes) {
  if (!port_.is_open()) {
    return SerialError::DeviceDisconnected;
  }
  if (bytes.empty()) {
    return {};
  }
  std::error_code error;
  asio::write(port_, asio::buffer(bytes.data(), bytes.size()), error);
  return platformError(error);
}

size_t LinuxPortState::writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
  error.clear();
  if (!port_.is_open()) {
    error = SerialError::DeviceDisconnected;
    return 0;
  }
  if (bytes.empty()) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::write(port_.native_handle(), bytes.data(), bytes.size());
    if (n >= 0) {
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) {
      error = std::error_code(errno, std::system_category());
      return 0;
    }
  }
}

void LinuxPortState::notifyWhenWritable(std::function<void()> on_writable) {
  asio::post(io_, [this, callback = std::move(on_writable)]() mutable {
    if (closed_) return;
    // A newer request replaces the waiting one, whose handler then ends as aborted.
    write_watch_.cancel();
    write_watch_.async_wait(asio::posix::stream_descriptor::wait_write,
                            [this, callback = std::move(callback)](const std::error_code& error) {
                              if (error != asio::error::operation_aborted && !closed_) callback();
                            });
  });
}

}  // namespace tavrin::usb
