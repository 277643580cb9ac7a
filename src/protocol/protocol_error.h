#pragma once

#include <system_error>

namespace tavrin::usb {

enum class ProtocolError {
  BufferOverflow = 5,  // same value the transport's category names ParseError
};

const std::error_category& protocolErrorCategory();

inline std::error_code make_error_code(ProtocolError e) {
  return {static_cast<int>(e), protocolErrorCategory()};
}

}  // namespace tavrin::usb

template <>
struct std::is_error_code_enum<tavrin::usb::ProtocolError> : std::true_type {};
