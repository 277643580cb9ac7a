/*
 * Checks the serial error category and the question of which errors mean that a device has
 * vanished. The tests cover the category's name, the text behind each number, the conversion of a
 * SerialError into a std::error_code, and the sorting of system and own errors into gone or not
 * gone. Where a table drives a test, SCOPED_TRACE names the failing row.
 */
#include "serial/serial_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tavrin::usb {
namespace {

TEST(SerialErrorCategoryTest, NameIsSerialErrorCategory) {
  EXPECT_STREQ(serialErrorCategory().name(), "SerialErrorCategory");
}

TEST(SerialErrorCategoryTest, MessagesFollowTheTableAndFallBackToUnknownError) {
  struct MessageCase {
    int value;
    const char* message;
  };
  // The numbers are part of the contract: 0 to 7 each have a fixed text. -1 and 100 lie just below
  // and far above that range and must give the same text as 7.
  static constexpr MessageCase kCases[] = {
      {0, "Success"},         {1, "PortNotFound"},       {2, "PermissionDenied"},
      {3, "InvalidArgument"}, {4, "DeviceDisconnected"}, {5, "ParseError"},
      {6, "ValueOutOfRange"}, {7, "UnknownError"},       {-1, "UnknownError"},
      {100, "UnknownError"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(serialErrorCategory().message(c.value), c.message);
  }
}

TEST(SerialErrorCategoryTest, ErrorCodeFromEnumUsesTheOneCategory) {
  const std::error_code ec = SerialError::DeviceDisconnected;
  EXPECT_STREQ(ec.category().name(), "SerialErrorCategory");
  EXPECT_EQ(ec.message(), "DeviceDisconnected");
  EXPECT_EQ(ec.value(), 4);
  // Codes compare equal only if value and category object both match, and categories are compared
  // by address. A second category object with the same name would pass the name check above and
  // still break comparisons.
  EXPECT_EQ(&ec.category(), &serialErrorCategory());
  EXPECT_EQ(ec, make_error_code(SerialError::DeviceDisconnected));
  // Same value, other category: not the same error.
  EXPECT_NE(ec, std::error_code(4, std::system_category()));
}

TEST(MeansDeviceGoneTest, TellsAVanishedDeviceFromABusyOrRefusingOne) {
  struct GoneCase {
    std::error_code error;
    bool gone;
    const char* what;
  };
  const GoneCase kCases[] = {
      {std::error_code(EIO, std::system_category()), true, "hung-up tty"},
      {std::error_code(ENXIO, std::system_category()), true, "no such device or address"},
      {std::error_code(ENODEV, std::system_category()), true, "no such device"},
      {std::error_code(EPIPE, std::system_category()), true, "broken pipe"},
      {std::error_code(EBADF, std::system_category()), true, "closed descriptor"},
      {SerialError::DeviceDisconnected, true, "no port"},
      {std::error_code(EAGAIN, std::system_category()), false, "full device"},
      {std::error_code(EINTR, std::system_category()), false, "interrupted"},
      {std::error_code(EINVAL, std::system_category()), false, "refused write"},
      {SerialError::InvalidArgument, false, "own invalid argument"},
      {std::error_code(), false, "no error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(meansDeviceGone(c.error), c.gone);
  }
}

}  // namespace
}  // namespace tavrin::usb
