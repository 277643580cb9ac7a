#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace tavrin::usb::testing {

// Threads of this process right now. ThreadSanitizer starts a background thread of its own
// along with the first thread a program creates; one throwaway thread beforehand keeps that
// from showing up between two counts.
inline size_t threadCount() {
  static const bool sanitizer_thread_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sanitizer_thread_started;
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace tavrin::usb::testing
