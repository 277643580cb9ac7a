#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::usb {

// One USB serial device: a CDC ACM port or a USB-serial adapter.
struct PortInfo {
  std::string device;  // e.g. /dev/ttyACM0; the number may change when the device is replugged
  std::string by_id;   // its stable /dev/serial/by-id/... name, empty when it has none
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial_number;  // empty when the device reports none, as are the two below
  std::string manufacturer;
  std::string product;
};

// The USB serial devices present now, ordered by device path; other serial devices (a board's
// own UARTs, virtual terminals) are left out. Empty on platforms without such a listing
// (Windows). Reads the system's device tables on the calling thread; throws nothing.
std::vector<PortInfo> listPorts();

}  // namespace tavrin::usb
