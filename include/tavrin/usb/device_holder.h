#pragma once

#include <string>

namespace tavrin::usb {

// The process that holds `device` locked to itself, as a connected Arm holds its device, in
// words a person recognises: "pid 1234 (python3 control.py)", "pid 1234 (this process)".
// Read from /proc/locks on Linux; empty elsewhere and when no holder is listed (one that let
// go meanwhile, one in another PID namespace, a terminal in exclusive mode without a lock).
// For the message of a connect that failed with std::errc::device_or_resource_busy. Reads on
// the calling thread; throws nothing.
std::string deviceHolder(const std::string& device);

}  // namespace tavrin::usb
