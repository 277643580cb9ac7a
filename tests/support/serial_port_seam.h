#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "serial/serial_port.h"

namespace tavrin::usb::testing {

// What only the tests use of a SerialPort: its blocking write and the device's handle. Each
// keeps the thread rules of the member it forwards to.
struct SerialPortSeam {
  static std::error_code write(SerialPort& port, std::span<const uint8_t> bytes) {
    return port.write(bytes);
  }
  static auto nativeHandle(const SerialPort& port) { return port.nativeHandle(); }
};

}  // namespace tavrin::usb::testing
