/*
 * Checks how opening a port fails on Windows, for a port that does not exist and for a malformed
 * name, so no serial device is needed.
 */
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
  // The explicit length of 9 keeps what follows the NUL: 4 + 1 + 4 characters. Built from the
  // literal alone, the view would end after COM1 and be a well-formed name.
  const auto result = SerialPort::open(kOptions, std::string_view("COM1\0COM2", 9));
  EXPECT_FALSE(result.port);
  EXPECT_EQ(result.error, SerialError::InvalidArgument);
}

}  // namespace
}  // namespace tavrin::usb
