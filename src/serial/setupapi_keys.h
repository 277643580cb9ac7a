#pragma once

#include <windows.h>

#include <devpropdef.h>

namespace tavrin::usb {

// The "Ports" setup class: every COM and LPT port, whichever driver serves it.
inline const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The product string the USB device itself reported.
inline const DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

}  // namespace tavrin::usb
