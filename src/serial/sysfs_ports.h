#pragma once

#include <filesystem>
#include <vector>

#include "tavrin/usb/list_ports.h"

namespace tavrin::usb {

// The USB serial devices of the Linux tree under `root` ("/" on a running system): every tty
// in root/sys/class/tty whose device belongs to a USB device, with that device's attributes,
// and its name in root/dev/serial/by-id when it has one. Paths are reported as the system
// names them (/dev/...), without `root`. Unreadable parts of the tree are skipped.
std::vector<PortInfo> sysfsPorts(const std::filesystem::path& root);

}  // namespace tavrin::usb
