#include "serial/serial_port.h"

// Asio brings in winsock2.h, which must come before windows.h.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/asio_port_options.h"
#include "serial/io_thread.h"
#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

// An unplugged device fails every read at once; without a pause the loop would spin a core
// until the port is destroyed.
constexpr std::chrono::milliseconds kReadRetryDelay{20};

// The driver queues asked for, and the bytes the port itself takes ahead of the device.
constexpr DWORD kDriverQueueSize = 65536;
constexpr size_t kTransmitBufferSize = 65536;

// With the interval and the multiplier at MAXDWORD, a read returns at once with the bytes
// already queued, or as soon as one arrives; on an idle line it completes empty after the
// constant, and the loop issues the next one: one wake-up per second, never a spin.
// Wine 8 answers such reads about 30 ms late under steady traffic, as it does with Asio's own
// time-outs: the delay is Wine's.
constexpr DWORD kIdleReadTimeoutMs = 1000;
// An empty read that did not wait out most of that time-out is no idle line but a device that
// is gone without saying so; it waits out the retry delay like a failed one.
constexpr std::chrono::milliseconds kShortestIdleRead{kIdleReadTimeoutMs / 2};

std::error_code lastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Asio opens with DTR and RTS off; Linux raises both while a port is open, and USB CDC devices
// may hold their output until DTR is up.
std::error_code configure(HANDLE handle) {
  ::SetupComm(handle, kDriverQueueSize, kDriverQueueSize);
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!::GetCommState(handle, &dcb)) return lastError();
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(handle, &dcb)) return lastError();
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kIdleReadTimeoutMs;
  if (!::SetCommTimeouts(handle, &timeouts)) return lastError();
  return {};
}

}  // namespace

// Reads, writes and close run on the I/O thread. The worker's writes go into `pending`; the
// I/O thread hands them to the device one overlapped write at a time, so the worker never waits
// for the device and frames go out whole and in the order taken.
struct SerialPort::State {
  State() {
    pending.reserve(kTransmitBufferSize);
    sending.reserve(kTransmitBufferSize);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // As on POSIX: runs `fn` on the I/O thread and waits for it, or runs it directly before the
  // thread starts; on the I/O thread itself it is queued behind the current handler.
  template <typename Fn>
  void runOnIoThread(Fn fn) {
    usb::runOnIoThread(io, io_thread, std::move(fn));
  }

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  void issueRead();
  void onReadDone(const std::error_code& error, size_t bytes);
  void startWrite();
  void onWriteDone(const std::error_code& error);

  asio::io_context io{1};      // owner thread runs it on the I/O thread; post() from any thread
  asio::serial_port port{io};  // I/O thread (or the owner before the I/O thread starts)
  asio::steady_timer retry_timer{io};             // I/O thread
  WorkGuard work_guard{io.get_executor()};        // owner thread
  std::thread io_thread;                          // owner thread
  std::array<uint8_t, kReadBufferSize> buffer{};  // I/O thread
  ReceiveCallback on_data;                        // I/O thread
  LossCallback on_lost;                           // I/O thread
  bool reading = false;                           // I/O thread
  bool realtime = false;  // owner thread: the I/O thread's outcome, settled inside open()
  std::chrono::steady_clock::time_point read_issued;  // I/O thread
  bool closed = false;                                // I/O thread: no operation starts after close
  bool write_running = false;                         // I/O thread: an async_write is in flight
  std::vector<uint8_t> sending;       // I/O thread: the bytes of the write in flight
  std::function<void()> on_writable;  // I/O thread: called at the next write's completion

  std::mutex tx_mutex;
  std::condition_variable tx_progress;  // write() waits on it; notified under tx_mutex's changes
  std::vector<uint8_t> pending;         // guarded by tx_mutex: taken, not yet handed over
  size_t in_flight = 0;                 // guarded by tx_mutex: sending.size() while it runs
  bool writing = false;                 // guarded by tx_mutex: a write is posted or in flight
  bool accepting = true;                // guarded by tx_mutex: false once closing
  uint64_t taken_total = 0;             // guarded by tx_mutex
  uint64_t settled_total = 0;           // guarded by tx_mutex: taken bytes written or dropped
  uint64_t failures = 0;                // guarded by tx_mutex
  std::error_code write_error;          // guarded by tx_mutex: the last failure, not yet reported
};

void SerialPort::State::issueRead() {
  read_issued = std::chrono::steady_clock::now();
  port.async_read_some(asio::buffer(buffer), [this](const std::error_code& error, size_t bytes) {
    onReadDone(error, bytes);
  });
}

void SerialPort::State::onReadDone(const std::error_code& error, size_t bytes) {
  if (closed) return;
  if (!error && bytes > 0) {
    on_data(std::span<const uint8_t>(buffer.data(), bytes));
  }
  // An empty read is the idle time-out. A failing device (unplugged: access denied, or the
  // driver's own code) waits out the retry delay first.
  const bool early_empty =
      bytes == 0 && std::chrono::steady_clock::now() - read_issued < kShortestIdleRead;
  if (error && error != asio::error::operation_aborted && on_lost) {
    reading = false;
    on_lost(platformError(error));
    return;
  }
  if (error || early_empty) {
    retry_timer.expires_after(kReadRetryDelay);
    retry_timer.async_wait([this](const std::error_code&) {
      if (!closed) issueRead();
    });
    return;
  }
  issueRead();
}

void SerialPort::State::startWrite() {
  if (closed || write_running) return;
  {
    std::lock_guard lock(tx_mutex);
    if (pending.empty()) {
      writing = false;
      return;
    }
    sending.swap(pending);
    in_flight = sending.size();
  }
  write_running = true;
  // async_write issues the next overlapped write from each completion until all is out.
  asio::async_write(port, asio::buffer(sending),
                    [this](const std::error_code& error, size_t) { onWriteDone(error); });
}

void SerialPort::State::onWriteDone(const std::error_code& error) {
  if (closed) return;
  write_running = false;
  {
    std::lock_guard lock(tx_mutex);
    settled_total += sending.size();
    in_flight = 0;
    if (error) {
      // The device is gone or refused: what waits behind goes with it.
      settled_total += pending.size();
      pending.clear();
      write_error = platformError(error);
      ++failures;
    }
  }
  sending.clear();
  tx_progress.notify_all();
  if (on_writable) std::exchange(on_writable, nullptr)();
  startWrite();
}

SerialPort::State::~State() {
  {
    std::lock_guard lock(tx_mutex);
    accepting = false;
  }
  tx_progress.notify_all();
  // Cancelled operations complete as aborted and start nothing new, so the I/O thread's run()
  // ends once the device has let go of every buffer below.
  runOnIoThread([this] {
    closed = true;
    on_writable = nullptr;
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
  auto state = std::make_unique<State>();
  std::error_code error;
  // Asio puts \\.\ before a name that lacks it: COM10 and above open only that way. The handle
  // is opened overlapped and is not inherited by child processes.
  state->port.open(std::string(device), error);
  if (error) {
    return {std::nullopt, platformError(error)};
  }
  // On every failure below, destroying the state closes the device.
  error = configure(state->port.native_handle());
  if (error) {
    return {std::nullopt, error};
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
  State& s = *state_;
  std::unique_lock lock(s.tx_mutex);
  const uint64_t failures = s.failures;
  while (!bytes.empty()) {
    s.tx_progress.wait(lock, [&] {
      return !s.accepting || s.failures != failures ||
             s.pending.size() + s.in_flight < kTransmitBufferSize;
    });
    if (!s.accepting) return SerialError::DeviceDisconnected;
    if (s.failures != failures) return s.write_error;
    const size_t n = std::min(bytes.size(), kTransmitBufferSize - s.pending.size() - s.in_flight);
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    s.taken_total += n;
    bytes = bytes.subspan(n);
    if (!s.writing) {
      s.writing = true;
      asio::post(s.io, [&s] { s.startWrite(); });
    }
  }
  const uint64_t target = s.taken_total;
  s.tx_progress.wait(
      lock, [&] { return !s.accepting || s.failures != failures || s.settled_total >= target; });
  if (s.failures != failures) return s.write_error;
  if (s.settled_total < target) return SerialError::DeviceDisconnected;
  return {};
}

size_t SerialPort::writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
  error.clear();
  if (!state_) {
    error = SerialError::DeviceDisconnected;
    return 0;
  }
  if (bytes.empty()) {
    return 0;
  }
  State& s = *state_;
  bool start = false;
  size_t n = 0;
  {
    std::lock_guard lock(s.tx_mutex);
    if (!s.accepting) {
      error = SerialError::DeviceDisconnected;
      return 0;
    }
    if (s.write_error) {
      error = std::exchange(s.write_error, {});
      return 0;
    }
    const size_t room = kTransmitBufferSize - s.pending.size() - s.in_flight;
    // A frame is taken whole or not at all; only what could never fit is taken in part.
    n = bytes.size() <= room ? bytes.size() : (room == kTransmitBufferSize ? room : 0);
    if (n == 0) {
      error = std::make_error_code(std::errc::operation_would_block);
      return 0;
    }
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    s.taken_total += n;
    start = !s.writing;
    s.writing = true;
  }
  if (start) asio::post(s.io, [&s] { s.startWrite(); });
  return n;
}

void SerialPort::notifyWhenWritable(std::function<void()> on_writable) {
  if (!state_ || !on_writable) {
    return;
  }
  State& s = *state_;
  asio::post(s.io, [&s, callback = std::move(on_writable)]() mutable {
    if (s.closed) return;
    bool busy = false;
    {
      std::lock_guard lock(s.tx_mutex);
      busy = s.writing;
    }
    // Room only comes back when a write completes; with none running there is room now, or a
    // failure for the next write to report. A newer request replaces a waiting one.
    if (busy) {
      s.on_writable = std::move(callback);
    } else {
      s.on_writable = nullptr;
      callback();
    }
  });
}

bool SerialPort::realtimeActive() const {
  return state_ && state_->realtime;
}

SerialPort::NativeHandle SerialPort::nativeHandle() const {
  return state_ ? state_->port.native_handle() : INVALID_HANDLE_VALUE;
}

}  // namespace tavrin::usb
