#include "tavrin/usb/list_ports.h"

#include "serial/sysfs_ports.h"

namespace tavrin::usb {

std::vector<PortInfo> listPorts() {
#ifdef __linux__
  return sysfsPorts("/");
#else
  // Other systems keep this in their own device registries, which are not read yet.
  return {};
#endif
}

}  // namespace tavrin::usb
