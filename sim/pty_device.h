#pragma once

#include <string>

namespace tavrin::sim {

// The controller's end of a pseudo-terminal whose other end is the serial device the host
// opens. The device is made raw here (the setting outlives every open and close of it) and is
// not held open, so the controller end reports POLLHUP exactly while no host has the device
// open. Descriptor and paths are fixed at construction; the owner decides which thread reads
// and writes.
class PtyDevice {
 public:
  // Throws std::system_error when no pseudo-terminal can be made or `link` (when not empty)
  // cannot be made; an existing symlink at `link` is replaced, anything else there is kept.
  explicit PtyDevice(const std::string& link);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& link() const { return link_; }
  // The controller end, non-blocking.
  int fd() const { return controller_fd_; }

 private:
  int controller_fd_ = -1;  // any thread (fixed at construction)
  std::string path_;        // any thread (fixed at construction)
  std::string link_;        // any thread (fixed at construction)
};

}  // namespace tavrin::sim
