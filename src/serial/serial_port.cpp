#include "serial/serial_port.h"

// Asio brings in winsock2.h, which must come before windows.h.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "serial/asio_port_options.h"
#include "serial/io_thread.h"
#include "serial/platform_port.h"
#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

// An unplugged device fails every read at once; without a pause the loop would spin a core
// until the port is destroyed.
constexpr std::chrono::milliseconds kReadRetryDelay{20};

}  // namespace

// What both platforms keep alike: the I/O context and its thread, the device, the read loop.
// The platform's own part opens the device and carries the writes. What belongs to the I/O
// thread is the owner's while none runs: in open() before it starts, and in destruction after a
// failed open.
struct SerialPort::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  template <typename Fn>
  void runOnIoThread(Fn fn) {
    usb::runOnIoThread(io, io_thread, std::move(fn));
  }

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  void issueRead();
  void onReadDone(const std::error_code& error, size_t bytes);

  asio::io_context io{1};  // run by the I/O thread; post() from any thread
  // Opened by the owner before the I/O thread starts; then its reads and its close belong to the
  // I/O thread, and the platform's part writes through it beside them.
  asio::serial_port port{io};
  asio::steady_timer retry_timer{io};             // I/O thread
  PlatformPort platform{io, port};                // each member says who touches it
  WorkGuard work_guard{io.get_executor()};        // owner thread
  std::thread io_thread;                          // owner thread
  std::array<uint8_t, kReadBufferSize> buffer{};  // I/O thread
  ReceiveCallback on_data;                        // I/O thread
  LossCallback on_lost;                           // I/O thread
  bool reading = false;                           // I/O thread
  bool closed = false;                            // I/O thread: no read starts after close
  bool realtime = false;  // set inside open(), only read after: the I/O thread's outcome
};

void SerialPort::State::issueRead() {
  platform.readIssued();
  port.async_read_some(asio::buffer(buffer), [this](const std::error_code& error, size_t bytes) {
    onReadDone(error, bytes);
  });
}

void SerialPort::State::onReadDone(const std::error_code& error, size_t bytes) {
  // A closed port reads no more: what fails after the close is no loss of the device.
  if (closed) return;
  if (!error && bytes > 0) {
    on_data(std::span<const uint8_t>(buffer.data(), bytes));
  }
  if (error && error != asio::error::operation_aborted && on_lost) {
    reading = false;
    on_lost(platformError(error));
    return;
  }
  if (error || platform.emptyReadCameEarly(bytes)) {
    retry_timer.expires_after(kReadRetryDelay);
    retry_timer.async_wait([this](const std::error_code&) {
      if (!closed) issueRead();
    });
    return;
  }
  issueRead();
}

SerialPort::State::~State() {
  platform.stopAccepting();
  // Cancelled operations complete as aborted and start nothing new, so the I/O thread's run()
  // ends once the device has let go of every buffer the state holds.
  runOnIoThread([this] {
    closed = true;
    platform.close();
    std::error_code ignored;
    port.cancel(ignored);
    port.close(ignored);
    retry_timer.cancel();
  });
  work_guard.reset();
  if (io_thread.joinable()) {
    io_thread.join();
  }
}

SerialPort::OpenResult SerialPort::open(const Options& options, std::string_view device) {
  // The platform would open only the part before a NUL byte: another device than the one named.
  if (device.find('\0') != std::string_view::npos) {
    return {std::nullopt, SerialError::InvalidArgument};
  }
  // On every failure, destroying the state closes what it opened.
  auto state = std::make_unique<State>();
  std::error_code error = state->platform.open(std::string(device), options.exclusive);
  if (!error) error = applyLineOptions(state->port, options);
  if (!error) {
    error = startIoThread(state->io_thread, state->io, options.realtime_priority, state->realtime);
  }
  if (error) {
    return {std::nullopt, error};
  }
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
    if (!s.reading && !s.closed) {
      s.reading = true;
      s.issueRead();
    }
  });
}

std::error_code SerialPort::write(std::span<const uint8_t> bytes) {
  if (!state_) {
    return SerialError::DeviceDisconnected;
  }
  return state_->platform.write(bytes);
}

size_t SerialPort::writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
  if (!state_) {
    error = SerialError::DeviceDisconnected;
    return 0;
  }
  return state_->platform.writeSome(bytes, error);
}

void SerialPort::notifyWhenWritable(std::function<void()> on_writable) {
  if (state_ && on_writable) {
    state_->platform.notifyWhenWritable(std::move(on_writable));
  }
}

bool SerialPort::realtimeActive() const {
  return state_ && state_->realtime;
}

SerialPort::NativeHandle SerialPort::nativeHandle() const {
  return state_ ? state_->port.native_handle() : PlatformPort::noHandle();
}

}  // namespace tavrin::usb
