/*
 * Turns raw registry records into the sorted list of USB serial ports. portsFromRecords filters
 * the records and has parseUsbInstanceId split each instance id at its backslashes; hexAfter then
 * reads the ids out of the device part. A record whose id does not parse is left out. For an
 * interface of a composite device, the parent's id is parsed the same way to get the serial
 * number.
 */
#include "serial/com_port_records.h"

#include <algorithm>
#include <charconv>

namespace tavrin::usb {
namespace {

// The four hex digits after `tag` in `text`, when they are there.
std::optional<uint16_t> hexAfter(std::string_view text, std::string_view tag) {
  const size_t at = text.find(tag);
  if (at == std::string_view::npos || text.size() < at + tag.size() + 4) return std::nullopt;
  const char* first = text.data() + at + tag.size();
  uint16_t value = 0;
  // Parsing stops at the first character that is no hex digit, so the end is checked too: "2E8A"
  // gives 0x2E8A, while "12G4" stops after two digits and is refused.
  const auto [end, error] = std::from_chars(first, first + 4, value, 16);
  if (error != std::errc() || end != first + 4) return std::nullopt;
  return value;
}

}  // namespace

std::optional<UsbInstance> parseUsbInstanceId(std::string_view instance_id) {
  const size_t first_slash = instance_id.find('\\');
  if (first_slash == std::string_view::npos) return std::nullopt;
  const std::string_view enumerator = instance_id.substr(0, first_slash);
  const std::string_view rest = instance_id.substr(first_slash + 1);
  const size_t second_slash = rest.find('\\');
  // Without a second backslash this is the whole rest, and the instance part stays empty.
  const std::string_view device = rest.substr(0, second_slash);
  const std::string_view instance =
      second_slash == std::string_view::npos ? std::string_view{} : rest.substr(second_slash + 1);

  // Searched in the device part only, so a serial number that happens to contain a tag cannot be
  // mistaken for an id.
  const auto vendor = hexAfter(device, "VID_");
  const auto product = hexAfter(device, "PID_");
  if (!vendor || !product) return std::nullopt;
  UsbInstance usb{*vendor, *product, {}, device.find("&MI_") != std::string_view::npos};
  // Under another enumerator the vendor and product are still returned, with an empty serial
  // number.
  if (enumerator == "USB" && !usb.composite_interface && !instance.empty() &&
      instance.find('&') == std::string_view::npos) {
    usb.serial_number = std::string(instance);
  }
  return usb;
}

std::vector<PortInfo> portsFromRecords(const std::vector<ComPortRecord>& records) {
  std::vector<PortInfo> ports;
  for (const ComPortRecord& record : records) {
    if (record.port_name.rfind("COM", 0) != 0) continue;
    const auto usb = parseUsbInstanceId(record.instance_id);
    if (!usb) continue;
    PortInfo port;
    port.device = record.port_name;
    port.vendor_id = usb->vendor_id;
    port.product_id = usb->product_id;
    port.serial_number = usb->serial_number;
    if (usb->composite_interface) {
      const auto parent = parseUsbInstanceId(record.parent_instance_id);
      // When the parent's id does not parse, the serial number stays empty and the port is still
      // listed.
      if (parent) port.serial_number = parent->serial_number;
    }
    port.product = record.description;
    ports.push_back(std::move(port));
  }
  // Names compare as text, so "COM10" comes before "COM3".
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
  return ports;
}

}  // namespace tavrin::usb
