#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::usb::testing {

// A pseudo-terminal standing in for the controller's USB serial device: the library opens
// devicePath() like a real port while the test plays the controller on the controller side.
// Both ends are raw. write() and the reads may run on different threads (they only use the
// controller descriptor); construction, closeController() and destruction must not race them.
// Nothing here blocks past its deadline.
class PtyPair {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

  // Throws std::system_error when no pty can be made.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& devicePath() const { return device_path_; }
  int controllerFd() const { return controller_fd_; }

  // Writes every byte to the controller side; false when the deadline passes first or the
  // controller side is closed.
  bool write(std::span<const uint8_t> bytes, std::chrono::milliseconds deadline = kDefaultDeadline);

  // What one read on the controller side gives once bytes are there; empty if none arrive
  // before the deadline.
  std::vector<uint8_t> readSome(std::chrono::milliseconds deadline);

  // Reads until `n` bytes have come (never more) or the deadline passes; returns what arrived.
  std::vector<uint8_t> readExactly(size_t n, std::chrono::milliseconds deadline);

  // Drops the controller side, as pulling the cable does: reads on the device then fail.
  void closeController();

  // While held, the device takes no byte at all (its writes would block), however much room
  // the kernel's buffers have: a stall that lasts until released. A buffer filled by not
  // reading is no such stall, since the kernel may make room again a moment after a write
  // was refused.
  void holdDeviceOutput(bool held);

 private:
  int controller_fd_ = -1;
  // Held open so the pty never hangs up while no port has it open: once the last device-side
  // descriptor closes, the controller side reads EIO until the device is opened again.
  int device_fd_ = -1;
  std::string device_path_;
};

}  // namespace tavrin::usb::testing
