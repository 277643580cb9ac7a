#include "serial/serial_error.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(&ec.category(), &serialErrorCategory());
  EXPECT_EQ(ec, make_error_code(SerialError::DeviceDisconnected));
  // Same value, other category: not the same error.
  EXPECT_NE(ec, std::error_code(4, std::system_category()));
}

}  // namespace
}  // namespace tavrin::usb
