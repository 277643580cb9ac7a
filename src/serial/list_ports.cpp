#include "tavrin/usb/list_ports.h"

#include "serial/com_port_records.h"
#include "serial/sysfs_ports.h"

namespace tavrin::usb {

std::vector<PortInfo> listPorts() {
#ifdef __linux__
  return sysfsPorts("/");
#elif defined(_WIN32)
  return portsFromRecords(comPortRecords());
#else
  // Other systems keep this in device registries of their own, which are not read yet.
  return {};
#endif
}

}  // namespace tavrin::usb
