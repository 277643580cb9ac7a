#pragma once

#include <string>
#include <system_error>

namespace tavrin::usb {

// The transport's own error values. Platform failures keep the platform's code and category.
enum class SerialError : int {
  Success = 0,
  PortNotFound = 1,
  PermissionDenied = 2,
  InvalidArgument = 3,
  DeviceDisconnected = 4,
  ParseError = 5,
  ValueOutOfRange = 6,
  UnknownError = 7,
};

// Stateless, so any thread may use the one instance.
class SerialErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

// The single instance; error codes compare their category by identity.
const std::error_category& serialErrorCategory();

inline std::error_code make_error_code(SerialError e) {
  return {static_cast<int>(e), serialErrorCategory()};
}

// What a device that failed to open reports. On Windows a COM port that another handle holds
// refuses the next one with access denied (a sharing violation from some drivers), which
// becomes device_or_resource_busy (generic category, as Windows has no such code), the error
// of a lock held elsewhere on Linux; every other error stays as it is.
std::error_code openError(const std::error_code& error);

// Whether a failed write says the device is gone (unplugged, hung up, closed) rather than
// busy or refusing this one write.
bool meansDeviceGone(const std::error_code& error);

}  // namespace tavrin::usb

template <>
struct std::is_error_code_enum<tavrin::usb::SerialError> : std::true_type {};
