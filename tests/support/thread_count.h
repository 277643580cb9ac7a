#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace tavrin::usb::testing {

inline size_t listedThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Waits up to five seconds for the count of threads to come to `expected`: a joined thread
// can stay listed in /proc for a moment after join() has returned.
inline bool threadCountReaches(size_t expected) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (listedThreads() != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Threads of this process right now. ThreadSanitizer starts a background thread of its own
// along with the first thread a program creates; one throwaway thread beforehand keeps that
// from showing up between two counts.
inline size_t threadCount() {
  static const bool sanitizer_thread_started = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    // The throwaway thread itself must be gone from /proc before anyone counts.
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(tid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }();
  (void)sanitizer_thread_started;
  return listedThreads();
}

}  // namespace tavrin::usb::testing
