#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/pty_pair.h"

namespace tavrin::usb::bench {

// The controller's end of a raw pseudo-terminal pair (the tests' PtyPair, which keeps the device
// end open as well, so the controller never reads a hang-up while no client has it open).
class ControllerPty {
 public:
  const std::string& devicePath() const { return pair_.devicePath(); }
  int fd() const { return pair_.controllerFd(); }  // non-blocking

  enum class Written { AtOnce, AfterWaiting, GaveUp };

  // Writes all of `bytes`, waiting up to `patience` for room. The status thread and the
  // request answerer both write, so each call goes out whole, never interleaved with another.
  // Waiting means the device end was not read fast enough (a full line).
  Written writeAll(const uint8_t* bytes, size_t len, std::chrono::milliseconds patience);

 private:
  testing::PtyPair pair_;  // throws std::system_error when no pty can be made
  std::mutex write_mutex_;
};

}  // namespace tavrin::usb::bench
