#include "serial/sysfs_ports.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace tavrin::usb {
namespace {

namespace fs = std::filesystem;

// A tty's device is the USB interface (CDC ACM) or the adapter's port below the interface;
// the USB device sits at most this many levels above it.
constexpr int kLevelsToUsbDevice = 3;

// The first line of a sysfs attribute, without its newline; empty when there is none.
std::string attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string line;
  std::getline(in, line);
  return line;
}

uint16_t hexAttribute(const fs::path& dir, const char* name) {
  const std::string text = attribute(dir, name);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

bool isWithin(const fs::path& path, const fs::path& dir) {
  const auto [dir_end, path_end] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return dir_end == dir.end();
}

// The USB device a tty belongs to: the nearest directory at or above its device that has a
// vendor id. None for a tty of no USB device.
std::optional<fs::path> usbDeviceOf(const fs::path& tty_device, const fs::path& sys) {
  std::error_code error;
  fs::path dir = fs::canonical(tty_device, error);
  if (error) return std::nullopt;
  for (int level = 0; level <= kLevelsToUsbDevice && isWithin(dir, sys) && dir != sys; ++level) {
    if (fs::is_regular_file(dir / "idVendor", error)) return dir;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Tty name -> its /dev/serial/by-id name, from the links udev makes there.
std::map<std::string, std::string> byIdNames(const fs::path& root) {
  std::map<std::string, std::string> names;
  const fs::path dev = (root / "dev").lexically_normal();
  const fs::path by_id = root / "dev" / "serial" / "by-id";
  std::error_code error;
  for (fs::directory_iterator it(by_id, error), end; !error && it != end; it.increment(error)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(it->path(), link_error);
    if (link_error) continue;
    // A link names its tty relatively (../../ttyACM0); an absolute target is read under root.
    const fs::path resolved = target.is_absolute()
                                  ? (root / target.relative_path()).lexically_normal()
                                  : (it->path().parent_path() / target).lexically_normal();
    if (resolved.parent_path() != dev) continue;
    const std::string link_name = "/dev/serial/by-id/" + it->path().filename().string();
    const auto [slot, added] = names.emplace(resolved.filename().string(), link_name);
    // Directory order is arbitrary; the smallest name keeps the answer the same every time.
    if (!added && link_name < slot->second) slot->second = link_name;
  }
  return names;
}

}  // namespace

std::vector<PortInfo> sysfsPorts(const fs::path& root) {
  std::vector<PortInfo> ports;
  std::error_code error;
  const fs::path sys = fs::canonical(root / "sys", error);
  if (error) return ports;
  const auto by_id = byIdNames(root);
  for (fs::directory_iterator it(sys / "class" / "tty", error), end; !error && it != end;
       it.increment(error)) {
    const auto usb = usbDeviceOf(it->path() / "device", sys);
    if (!usb) continue;
    const std::string name = it->path().filename().string();
    PortInfo& port = ports.emplace_back();
    port.device = "/dev/" + name;
    if (const auto link = by_id.find(name); link != by_id.end()) port.by_id = link->second;
    port.vendor_id = hexAttribute(*usb, "idVendor");
    port.product_id = hexAttribute(*usb, "idProduct");
    port.serial_number = attribute(*usb, "serial");
    port.manufacturer = attribute(*usb, "manufacturer");
    port.product = attribute(*usb, "product");
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
  return ports;
}

}  // namespace tavrin::usb
