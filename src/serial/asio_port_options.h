#pragma once

#include <system_error>

#include <asio/serial_port.hpp>

#include "serial/serial_port.h"

namespace tavrin::usb {

// Asio reports the platform's codes in a category of its own that maps few of them onto the
// portable conditions; the standard's system category is the one callers compare against.
inline std::error_code platformError(const std::error_code& error) {
  if (error.category() == asio::system_category()) {
    return {error.value(), std::system_category()};
  }
  return error;
}

inline asio::serial_port_base::parity::type parityOption(SerialPort::Parity parity) {
  switch (parity) {
    case SerialPort::Parity::Odd:
      return asio::serial_port_base::parity::odd;
    case SerialPort::Parity::Even:
      return asio::serial_port_base::parity::even;
    default:
      return asio::serial_port_base::parity::none;
  }
}

// Sets the baud rate and parity of an open port.
inline std::error_code applyLineOptions(asio::serial_port& port,
                                        const SerialPort::Options& options) {
  std::error_code error;
  port.set_option(asio::serial_port_base::baud_rate(static_cast<unsigned int>(options.baud_rate)),
                  error);
  if (!error) port.set_option(asio::serial_port_base::parity(parityOption(options.parity)), error);
  return platformError(error);
}

}  // namespace tavrin::usb
