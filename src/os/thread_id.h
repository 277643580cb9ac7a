#pragma once

#include <cstdint>

namespace tavrin::usb {

// The calling thread's id as the operating system numbers it: the kernel's thread id on Linux,
// GetCurrentThreadId() on Windows. Any thread.
uint32_t osThreadId();

}  // namespace tavrin::usb
