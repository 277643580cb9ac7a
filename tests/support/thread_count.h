#pragma once

#include <cstddef>
#include <filesystem>

namespace tavrin::usb::testing {

// Threads of this process right now.
inline size_t threadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace tavrin::usb::testing
