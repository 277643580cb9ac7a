#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/usb/list_ports.h"

namespace tavrin::usb {

// What Windows' device registry holds about one serial port, as read from it. A plain value,
// its holder's.
struct ComPortRecord {
  std::string port_name;           // "COM3"
  std::string instance_id;         // "USB\VID_2E8A&PID_000A\E6614C311B8C6A27"
  std::string parent_instance_id;  // the parent device's, for an interface of a composite device
  std::string description;         // the device's own product string when the bus reported one
};

// The vendor and product ids of a device instance id whose device part names them
// (VID_xxxx and PID_xxxx, four hex digits each), and its serial number: the instance part of a
// USB device's id when the device reported one (Windows makes up an instance part with '&' in
// it otherwise). Nothing for an id that names no vendor and product. A plain value, its
// holder's.
struct UsbInstance {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial_number;
  bool composite_interface = false;  // MI_xx: the serial number is the parent device's
};
std::optional<UsbInstance> parseUsbInstanceId(std::string_view instance_id);

// The USB serial ports among `records` (COM ports whose device names a vendor and product),
// ordered by port name. An interface of a composite device takes its serial number from its
// parent.
std::vector<PortInfo> portsFromRecords(const std::vector<ComPortRecord>& records);

// The serial ports present now, from Windows' device registry (Windows only).
std::vector<ComPortRecord> comPortRecords();

}  // namespace tavrin::usb
