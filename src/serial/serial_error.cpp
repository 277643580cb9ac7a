#include "serial/serial_error.h"

#include <array>

namespace tavrin::usb {

const char* SerialErrorCategory::name() const noexcept {
  return "SerialErrorCategory";
}

std::string SerialErrorCategory::message(int value) const {
  static constexpr std::array<const char*, 7> kMessages = {
      "Success",    "PortNotFound",    "PermissionDenied", "InvalidArgument", "DeviceDisconnected",
      "ParseError", "ValueOutOfRange",
  };
  if (value < 0 || static_cast<size_t>(value) >= kMessages.size()) {
    return "UnknownError";
  }
  return kMessages[static_cast<size_t>(value)];
}

const std::error_category& serialErrorCategory() {
  static const SerialErrorCategory category;
  return category;
}

}  // namespace tavrin::usb
