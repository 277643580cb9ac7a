#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace tavrin::usb {

// An open serial device with one I/O thread that keeps a read outstanding on it.
//
// Threads: open(), startRead(), moves and destruction run on the owning thread (the one that
// connects and disconnects); write(), writeSome() and notifyWhenWritable() run on one other thread
// at a time (its user serialises them), concurrently with the I/O thread and never concurrently
// with destruction. Inside the state, the read buffer, the
// receive callback, `reading`, the retry timer and every read or close on the device belong to
// the I/O thread: startRead() and destruction post their part to it and wait for it. On POSIX,
// write() uses the device's write side only, which the platform lets run beside the reads, so
// there is no mutex; on Windows the worker's bytes go into a transmit buffer the port owns,
// under a mutex the I/O thread holds only briefly. The receive callback runs only on the I/O
// thread; it must not destroy the port.
class SerialPort {
 public:
  static constexpr size_t kReadBufferSize = 4096;

  using ReceiveCallback = std::function<void(std::span<const uint8_t>)>;
  // Gets the read error that ended the reading for good.
  using LossCallback = std::function<void(std::error_code)>;

  enum class Parity : int { None = 0, Odd = 1, Even = 2 };

  struct Options {
    int baud_rate = 0;
    Parity parity = Parity::None;
    // 1..99: the I/O thread asks for real-time scheduling at this priority; 0: one step above
    // normal, as without it.
    int realtime_priority = 0;

    Options& setBaudRate(int value) {
      baud_rate = value;
      return *this;
    }
    Options& setParity(Parity value) {
      parity = value;
      return *this;
    }
    Options& setRealtimePriority(int value) {
      realtime_priority = value;
      return *this;
    }
  };

  // Exactly one of the two is set.
  struct OpenResult;

  // Opens and configures `device` exactly as named and starts the I/O thread; a name with a
  // NUL byte fails with SerialError::InvalidArgument without touching any device. On failure
  // returns the platform's error and leaves nothing open or running. Throws std::system_error
  // (resource_unavailable_try_again) only when the I/O thread cannot be started.
  static OpenResult open(const Options& options, std::string_view device);

  SerialPort(SerialPort&& other) noexcept;
  // Closes and joins a port this one still owns, as destruction does, then takes over `other`.
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  // Closes the device and joins the I/O thread: no callback runs after it returns.
  ~SerialPort();

  // Installs the receive callback, replacing an earlier one, and starts the read loop if it is
  // not running yet. An empty function changes nothing. The callback gets each chunk as read
  // (1 to kReadBufferSize bytes), valid only during the call. A failed read (end of file
  // included) is retried after a pause; with `on_lost` given, it is instead reported there once,
  // on the I/O thread, and the port reads no more: the device is taken as gone.
  void startRead(ReceiveCallback on_data, LossCallback on_lost = {});

  // Writes all bytes, blocking until done; on failure part of them may have gone out.
  std::error_code write(std::span<const uint8_t> bytes);

  // Writes what the device takes now without waiting and returns how many bytes that was (on
  // Windows all of `bytes` or none, when they fit the transmit buffer). A device that takes
  // nothing sets `error` to std::errc::operation_would_block.
  size_t writeSome(std::span<const uint8_t> bytes, std::error_code& error);

  // Calls `on_writable` once, on the I/O thread, when the device can take bytes again (or is
  // closed). Any thread; a newer request replaces one still waiting.
  void notifyWhenWritable(std::function<void()> on_writable);

  // Whether the I/O thread runs under the real-time scheduling its options asked for (settled
  // before open() returns).
  bool realtimeActive() const;

#ifdef _WIN32
  using NativeHandle = void*;  // a Win32 HANDLE
#else
  using NativeHandle = int;  // a file descriptor
#endif

  // The device's descriptor (its HANDLE on Windows), or -1 (INVALID_HANDLE_VALUE) for a
  // moved-from port.
  NativeHandle nativeHandle() const;

 private:
  struct State;

  explicit SerialPort(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // owner thread; null once moved from
};

struct SerialPort::OpenResult {
  std::optional<SerialPort> port;
  std::error_code error;
};

}  // namespace tavrin::usb
