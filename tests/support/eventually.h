#pragma once

#include <chrono>
#include <thread>

namespace tavrin::usb::testing {

// Polls `predicate` until it holds or `deadline` passes; for state that another thread
// changes without telling the test.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavrin::usb::testing
