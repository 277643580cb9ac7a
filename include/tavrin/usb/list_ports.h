#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::usb {

// One USB serial device: a CDC ACM port or a USB-serial adapter.
struct PortInfo {
  // e.g. /dev/ttyACM0, whose number may change when the device is replugged, or COM3
  std::string device;
  // its stable /dev/serial/by-id/... name; empty when it has none, and on Windows, where a
  // device keeps its COM number
  std::string by_id;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial_number;  // empty when the device reports none, as are the two below
  std::string manufacturer;   // empty on Windows, whose registry keeps the driver's maker only
  std::string product;
};

// The USB serial devices present now, ordered by device path; other serial devices (a board's
// own UARTs, virtual terminals) are left out. Read from sysfs on Linux and from the device
// registry on Windows; empty on other platforms. Reads on the calling thread; throws nothing.
std::vector<PortInfo> listPorts();

}  // namespace tavrin::usb
