#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tavrin::usb::bench {

// The controller's end of a raw pseudo-terminal pair. The device end stays open here as well,
// so the controller never reads a hang-up while no client has the device open.
class ControllerPty {
 public:
  ControllerPty();  // throws std::system_error
  ~ControllerPty();
  ControllerPty(const ControllerPty&) = delete;
  ControllerPty& operator=(const ControllerPty&) = delete;

  const std::string& devicePath() const { return device_path_; }
  int fd() const { return controller_fd_; }  // non-blocking

  enum class Written { AtOnce, AfterWaiting, GaveUp };

  // Writes all of `bytes`, waiting up to `patience` for room. The status thread and the
  // request answerer both write, so each call goes out whole, never interleaved with another.
  // Waiting means the device end was not read fast enough (a full line).
  Written writeAll(const uint8_t* bytes, size_t len, std::chrono::milliseconds patience);

 private:
  int controller_fd_ = -1;
  int device_fd_ = -1;
  std::string device_path_;
  std::mutex write_mutex_;
};

}  // namespace tavrin::usb::bench
