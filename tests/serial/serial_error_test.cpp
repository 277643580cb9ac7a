/*
 * Pins down how serial errors behave as std::error_code values: the category's name and messages,
 * the conversion from SerialError, and which errors meansDeviceGone() takes as a lost device. The
 * last two tests depend on the category as well as the number, since one value can mean different
 * things in two categories.
 */
#include "serial/serial_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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
  // 7 is UnknownError's own value, while -1 and 100 lie on either side of the table and must give
  // the same text instead of reading outside it.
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
  // Standard categories compare by address, so a second category object with the same name would
  // make equal errors compare unequal.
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
  // Errors that can pass while the device stays, such as EAGAIN and EINTR, must give false, as
  // must a default error_code, which holds no error. The system category rows differ by platform
  // because its values are Windows codes there and errno values elsewhere, so EIO is tried in both
  // categories only off Windows.
  const GoneCase kCases[] = {
      {std::error_code(EIO, std::generic_category()), true, "hung-up tty"},
      {std::error_code(ENXIO, std::generic_category()), true, "no such device or address"},
      {std::error_code(ENODEV, std::generic_category()), true, "no such device"},
      {std::error_code(EPIPE, std::generic_category()), true, "broken pipe"},
      {std::error_code(EBADF, std::generic_category()), true, "closed descriptor"},
      {SerialError::DeviceDisconnected, true, "no port"},
      {std::error_code(EAGAIN, std::generic_category()), false, "full device"},
      {std::error_code(EINTR, std::generic_category()), false, "interrupted"},
      {std::error_code(EINVAL, std::generic_category()), false, "refused write"},
      {SerialError::InvalidArgument, false, "own invalid argument"},
      {std::error_code(), false, "no error"},
#ifdef _WIN32
      {std::error_code(ERROR_DEVICE_NOT_CONNECTED, std::system_category()), true, "unplugged"},
      {std::error_code(ERROR_ACCESS_DENIED, std::system_category()), true,
       "handle of a gone device"},
      {std::error_code(ERROR_IO_PENDING, std::system_category()), false, "write in progress"},
#else
      {std::error_code(EIO, std::system_category()), true, "hung-up tty, as the system reports it"},
      {std::error_code(EAGAIN, std::system_category()), false,
       "full device, as the system reports it"},
#endif
  };
  for (const auto& c : kCases) {
    // Names the failing row, since the expectation below would otherwise show just two booleans.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(meansDeviceGone(c.error), c.gone);
  }
}

}  // namespace
}  // namespace tavrin::usb
