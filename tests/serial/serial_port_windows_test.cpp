#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>

#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

const SerialPort::Options kOptions = SerialPort::Options{}.setBaudRate(115200);

TEST(SerialPortWindows, MissingPortFailsWithTheWindowsCodeInTheSystemCategory) {
  // COM10 and above open only as \\.\COMnn; both spellings name the same missing port.
  for (const std::string_view name : {"COM239", "\\\\.\\COM239"}) {
    SCOPED_TRACE(std::string(name));
    const auto result = SerialPort::open(kOptions, name);
    EXPECT_FALSE(result.port);
    EXPECT_EQ(result.error.category(), std::system_category());
    EXPECT_EQ(result.error.value(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(SerialPortWindows, NameWithNulByteIsRefusedBeforeAnyDevice) {
  const auto result = SerialPort::open(kOptions, std::string_view("COM1\0COM2", 9));
  EXPECT_FALSE(result.port);
  EXPECT_EQ(result.error, SerialError::InvalidArgument);
}

// Windows lets one handle at a time have a COM port: the next open is refused with access
// denied, or a sharing violation from some drivers. Callers see the busy device that a lock
// held on Linux gives, and every other failure as it came.
TEST(SerialPortWindows, APortHeldElsewhereIsReportedBusy) {
  struct OpenCase {
    const char* name;
    std::error_code failure;
    bool busy;
  };
  const OpenCase kCases[] = {
      {"access denied", {ERROR_ACCESS_DENIED, std::system_category()}, true},
      {"sharing violation", {ERROR_SHARING_VIOLATION, std::system_category()}, true},
      {"missing port", {ERROR_FILE_NOT_FOUND, std::system_category()}, false},
      {"access denied, another category", {ERROR_ACCESS_DENIED, serialErrorCategory()}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::error_code reported = openError(c.failure);
    EXPECT_EQ(reported == std::errc::device_or_resource_busy, c.busy) << reported.message();
    if (!c.busy) {
      EXPECT_EQ(reported, c.failure);
    }
  }
}

}  // namespace
}  // namespace tavrin::usb
