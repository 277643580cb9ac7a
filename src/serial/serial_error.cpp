/*
 * Gives the library's serial error codes their texts and sorts platform errors by what they mean
 * for a port: in use when opening, or device gone. The Windows checks compare against the standard
 * system category, so codes from Asio's own category must be converted first.
 */
#include "serial/serial_error.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrin::usb {

const char* SerialErrorCategory::name() const noexcept {
  return "SerialErrorCategory";
}

std::string SerialErrorCategory::message(int value) const {
  // The error value is the index, so the order is fixed: 3 gives "InvalidArgument", and 7 or a
  // negative value gives "UnknownError".
  static constexpr std::array<const char*, 7> kMessages = {
      "Success",    "PortNotFound",    "PermissionDenied", "InvalidArgument", "DeviceDisconnected",
      "ParseError", "ValueOutOfRange",
  };
  if (value < 0 || static_cast<size_t>(value) >= kMessages.size()) {
    return "UnknownError";
  }
  return kMessages[static_cast<size_t>(value)];
}

std::error_code openError(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category() &&
      (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION)) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
#endif
  return error;
}

bool meansDeviceGone(const std::error_code& error) {
#ifdef _WIN32
  // What an unplugged USB serial device fails with on Windows; not every one maps onto a
  // portable condition.
  if (error.category() == std::system_category()) {
    switch (error.value()) {
      // openError reads this same code as a port in use, so its meaning depends on whether the
      // port was being opened.
      case ERROR_ACCESS_DENIED:
      case ERROR_BAD_COMMAND:
      case ERROR_GEN_FAILURE:
      case ERROR_DEVICE_NOT_CONNECTED:
      case ERROR_DEVICE_REMOVED:
        return true;
      default:
        break;
    }
  }
#endif
  return error == SerialError::DeviceDisconnected || error == std::errc::io_error ||
         error == std::errc::no_such_device || error == std::errc::no_such_device_or_address ||
         error == std::errc::broken_pipe || error == std::errc::bad_file_descriptor;
}

const std::error_category& serialErrorCategory() {
  // Categories compare by address, so every code must refer to this one object.
  static const SerialErrorCategory category;
  return category;
}

}  // namespace tavrin::usb
