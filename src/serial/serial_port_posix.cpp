#include "serial/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "serial/asio_port_options.h"
#include "serial/io_thread.h"
#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

// An unplugged device fails every read at once; without a pause the loop would spin a core
// until the port is destroyed.
constexpr std::chrono::milliseconds kReadRetryDelay{20};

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
// another thread at this very moment, must not keep the arm's device open. Non-blocking, so that
// writes never wait in the kernel: writeSome reports a full device instead, and Asio's own
// blocking write() waits for room itself.
int openRaw(const std::string& device, std::error_code& error) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error.assign(errno, std::system_category());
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

// See the class comment for which thread touches which member.
struct SerialPort::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Runs `fn` on the I/O thread and waits for it. Without a running I/O thread the caller is
  // alone with the state and runs it directly; on the I/O thread itself it is queued behind the
  // current handler, so a callback is never replaced while it runs.
  template <typename Fn>
  void runOnIoThread(Fn fn) {
    usb::runOnIoThread(io, io_thread, std::move(fn));
  }

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  void issueRead();
  void onReadDone(const std::error_code& error, size_t bytes);

  asio::io_context io{1};  // owner thread runs it on the I/O thread; post() from any thread
  // Reads and close: I/O thread (or the owner before the I/O thread starts); writes: worker.
  asio::serial_port port{io};
  asio::steady_timer retry_timer{io};  // I/O thread
  // A second descriptor of the device, used only to wait until it takes bytes again.
  asio::posix::stream_descriptor write_watch{io};  // I/O thread
  WorkGuard work_guard{io.get_executor()};         // owner thread
  std::thread io_thread;                           // owner thread
  std::array<uint8_t, kReadBufferSize> buffer{};   // I/O thread
  ReceiveCallback on_data;                         // I/O thread
  LossCallback on_lost;                            // I/O thread
  bool reading = false;                            // I/O thread
  bool realtime = false;  // owner thread: the I/O thread's outcome, settled inside open()
};

void SerialPort::State::issueRead() {
  port.async_read_some(asio::buffer(buffer), [this](const std::error_code& error, size_t bytes) {
    onReadDone(error, bytes);
  });
}

void SerialPort::State::onReadDone(const std::error_code& error, size_t bytes) {
  if (!error && bytes > 0) {
    on_data(std::span<const uint8_t>(buffer.data(), bytes));
  }
  // A closed port reads no more: what fails after the close is no loss of the device.
  if (error && !port.is_open()) {
    reading = false;
    return;
  }
  if (error && error != asio::error::operation_aborted && on_lost) {
    reading = false;
    on_lost(platformError(error));
    return;
  }
  // Closing aborts the read; every other failure waits out the retry delay first.
  if (error && error != asio::error::operation_aborted) {
    retry_timer.expires_after(kReadRetryDelay);
    retry_timer.async_wait([this](const std::error_code&) { issueRead(); });
    return;
  }
  issueRead();
}

SerialPort::State::~State() {
  runOnIoThread([this] {
    std::error_code ignored;
    port.close(ignored);
    write_watch.close(ignored);
    retry_timer.cancel();
  });
  work_guard.reset();
  io.stop();
  if (io_thread.joinable()) {
    io_thread.join();
  }
}

SerialPort::OpenResult SerialPort::open(const Options& options, std::string_view device) {
  // The platform would open only the part before a NUL byte: another device than the one named.
  if (device.find('\0') != std::string_view::npos) {
    return {std::nullopt, SerialError::InvalidArgument};
  }
  auto state = std::make_unique<State>();
  std::error_code error;
  const int fd = openRaw(std::string(device), error);
  if (fd < 0) {
    return {std::nullopt, error};
  }
  // On every failure below, destroying the state closes the device.
  state->port.assign(fd, error);
  if (error) {
    ::close(fd);
    return {std::nullopt, platformError(error)};
  }
  requestLowLatency(fd);
  const int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) {
    return {std::nullopt, std::error_code(errno, std::system_category())};
  }
  state->write_watch.assign(watch_fd, error);
  if (error) {
    ::close(watch_fd);
    return {std::nullopt, platformError(error)};
  }
  error = applyLineOptions(state->port, options);
  if (error) {
    return {std::nullopt, error};
  }

  state->realtime = startIoThread(state->io_thread, state->io, state->port,
                                  options.realtime_priority);
  return {SerialPort(std::move(state)), {}};
}

SerialPort::SerialPort(std::unique_ptr<State> state) : state_(std::move(state)) {}

SerialPort::SerialPort(SerialPort&& other) noexcept = default;

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    state_.reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

SerialPort::~SerialPort() = default;

void SerialPort::startRead(ReceiveCallback on_data, LossCallback on_lost) {
  if (!on_data || !state_) {
    return;
  }
  State& s = *state_;
  s.runOnIoThread([&s, callback = std::move(on_data), lost = std::move(on_lost)]() mutable {
    s.on_data = std::move(callback);
    s.on_lost = std::move(lost);
    if (!s.reading) {
      s.reading = true;
      s.issueRead();
    }
  });
}

std::error_code SerialPort::write(std::span<const uint8_t> bytes) {
  if (!state_ || !state_->port.is_open()) {
    return SerialError::DeviceDisconnected;
  }
  if (bytes.empty()) {
    return {};
  }
  std::error_code error;
  asio::write(state_->port, asio::buffer(bytes.data(), bytes.size()), error);
  return platformError(error);
}

size_t SerialPort::writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
  error.clear();
  if (!state_ || !state_->port.is_open()) {
    error = SerialError::DeviceDisconnected;
    return 0;
  }
  if (bytes.empty()) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::write(state_->port.native_handle(), bytes.data(), bytes.size());
    if (n >= 0) {
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) {
      error = std::error_code(errno, std::system_category());
      return 0;
    }
  }
}

void SerialPort::notifyWhenWritable(std::function<void()> on_writable) {
  if (!state_ || !on_writable) {
    return;
  }
  State& s = *state_;
  asio::post(s.io, [&s, callback = std::move(on_writable)]() mutable {
    // A newer request replaces the waiting one, whose handler then ends as aborted.
    s.write_watch.cancel();
    s.write_watch.async_wait(asio::posix::stream_descriptor::wait_write,
                             [callback = std::move(callback)](const std::error_code& error) {
                               if (error != asio::error::operation_aborted) callback();
                             });
  });
}

bool SerialPort::realtimeActive() const {
  return state_ && state_->realtime;
}

SerialPort::NativeHandle SerialPort::nativeHandle() const {
  return state_ ? state_->port.native_handle() : -1;
}

}  // namespace tavrin::usb
