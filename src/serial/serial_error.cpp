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

bool meansDeviceGone(const std::error_code& error) {
  return error == SerialError::DeviceDisconnected || error == std::errc::io_error ||
         error == std::errc::no_such_device || error == std::errc::no_such_device_or_address ||
         error == std::errc::broken_pipe || error == std::errc::bad_file_descriptor;
}

const std::error_category& serialErrorCategory() {
  static const SerialErrorCategory category;
  return category;
}

}  // namespace tavrin::usb
