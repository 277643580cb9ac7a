#pragma once

#include <string>

namespace tavrin::sim {

// A pseudo-terminal as every controller here wants it: both ends raw, the controller end
// non-blocking. The caller owns both descriptors and closes them.
struct RawPty {
  int controller_fd = -1;
  int device_fd = -1;
  std::string device_path;
};

// Throws std::system_error when no pseudo-terminal can be made or set up; nothing stays open
// then.
RawPty openRawPty();

}  // namespace tavrin::sim
