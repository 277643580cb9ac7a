#pragma once

// The platform's part of a serial port's state, which the shared part builds on.
#ifdef _WIN32
#include "serial/serial_port_windows.h"
#else
#include "serial/serial_port_linux.h"
#endif

namespace tavrin::usb {

#ifdef _WIN32
using PlatformPort = WindowsPortState;
#else
using PlatformPort = LinuxPortState;
#endif

}  // namespace tavrin::usb
