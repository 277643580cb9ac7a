#pragma once

// Asio brings in winsock2.h, which must come before windows.h.
#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "serial/transmit_buffer.h"

namespace tavrin::usb {

// The Windows part of a serial port's state: opens and configures the device, tells an idle
// read from a device gone silent, and writes through its transmit buffer.
class WindowsPortState {
 public:
  WindowsPortState(asio::io_context& io, asio::serial_port& port);

  static HANDLE noHandle() { return INVALID_HANDLE_VALUE; }

  // Owner thread, before the I/O thread starts: opens `device` into the port. A COM port is
  // always the opener's alone, so `exclusive` changes nothing.
  std::error_code open(const std::string& device, bool exclusive);

  // I/O thread: an empty read is the idle time-out, unless it came back well before it.
  void readIssued() { read_issued_ = std::chrono::steady_clock::now(); }
  bool emptyReadCameEarly(size_t bytes) const;

  // Owner thread, as the port closes.
  void stopAccepting() { transmit_.stopAccepting(); }
  // I/O thread, as the port closes.
  void close() { transmit_.close(); }

  // The writing thread, one at a time (see SerialPort).
  std::error_code write(std::span<const uint8_t> bytes) { return transmit_.write(bytes); }
  size_t writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
    return transmit_.writeSome(bytes, error);
  }
  void notifyWhenWritable(std::function<void()> on_writable) {
    transmit_.notifyWhenWritable(std::move(on_writable));
  }

 private:
  asio::serial_port& port_;                            // set once; opened by the owner
  std::chrono::steady_clock::time_point read_issued_;  // I/O thread
  TransmitBuffer transmit_;                            // each member says who touches it
};

}  // namespace tavrin::usb
