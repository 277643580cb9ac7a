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

namespace testing {
struct SerialPortSeam;
}

// An open serial device with one I/O thread that keeps a read outstanding on it.
//
// Threads: besides the I/O thread, one thread at a time uses the port, its user serialising the
// calls (the arm makes them under its output mutex: the thread that connects or disconnects, the
// worker, or a caller streaming a command). startRead() and destruction hand their part to the
// I/O thread and wait for it; the writing calls run beside the I/O thread, never beside
// destruction. The receive and loss callbacks and the writable notification run only on
// the I/O thread; they must not destroy the port.
class SerialPort {
 public:
  static constexpr size_t kReadBufferSize = 4096;

  using ReceiveCallback = std::function<void(std::span<const uint8_t>)>;
  // Gets the read error that ended the reading for good.
  using LossCallback = std::function<void(std::error_code)>;

  enum class Parity : int { None = 0, Odd = 1, Even = 2 };

  // A plain value, its holder's.
  struct Options {
    int baud_rate = 0;
    Parity parity = Parity::None;
    // 1..99: the I/O thread asks for real-time scheduling at this priority; 0: one step above
    // normal, as without it.
    int realtime_priority = 0;
    // Takes the device to this port alone (Linux: a non-blocking flock, the lock serial tools
    // share), so that one another program holds fails with EBUSY; false opens it beside them.
    // A Windows COM port is exclusive either way.
    bool exclusive = true;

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
    Options& setExclusive(bool value) {
      exclusive = value;
      return *this;
    }
  };

  // Exactly one of the two is set. A plain value, its holder's.
  struct OpenResult;

  // Opens and configures `device` exactly as named and starts the I/O thread; a name with a
  // NUL byte fails with SerialError::InvalidArgument without touching any device. A device that
  // another program holds fails with an error equal to std::errc::device_or_resource_busy
  // before anything is written to it or changed on it. On failure returns the platform's
  // error, or std::errc::resource_unavailable_try_again when no I/O thread can be started, and
  // leaves nothing open or running. Throws nothing.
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

  // Writes what the device takes now without waiting and returns how many bytes that was (on
  // Windows all of `bytes` or none, when they fit the transmit buffer). A device that takes
  // nothing sets `error` to std::errc::operation_would_block.
  size_t writeSome(std::span<const uint8_t> bytes, std::error_code& error);

  // Calls `on_writable` once, on the I/O thread, when the device can take bytes again or fails;
  // closing the port drops it uncalled. A newer request replaces one still waiting.
  void notifyWhenWritable(std::function<void()> on_writable);

  // Whether the I/O thread runs under the real-time scheduling its options asked for (settled
  // before open() returns).
  bool realtimeActive() const;

 private:
  // The tests reach the blocking write and the device's handle, which the library never uses.
  friend struct testing::SerialPortSeam;

  struct State;

#ifdef _WIN32
  using NativeHandle = void*;  // a Win32 HANDLE
#else
  using NativeHandle = int;  // a file descriptor
#endif

  explicit SerialPort(std::unique_ptr<State> state);

  // Writes all bytes, blocking until done; on failure part of them may have gone out.
  std::error_code write(std::span<const uint8_t> bytes);

  // The device's descriptor (its HANDLE on Windows), or -1 (INVALID_HANDLE_VALUE) for a
  // moved-from port.
  NativeHandle nativeHandle() const;

  std::unique_ptr<State> state_;  // the user's one thread at a time; null once moved from
};

struct SerialPort::OpenResult {
  std::optional<SerialPort> port;
  std::error_code error;
};

}  // namespace tavrin::usb
