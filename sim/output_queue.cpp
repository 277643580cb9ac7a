#include "sim/output_queue.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tavrin::sim {

bool OutputQueue::push(const uint8_t* frame, size_t len) {
  if (size() + len > kCapacity) return false;
  if (bytes_.size() + len > kCapacity) {
    // Move the unwritten rest to the front, keeping the storage within its reservation.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(sent_));
    sent_ = 0;
  }
  bytes_.insert(bytes_.end(), frame, frame + len);
  return true;
}

bool OutputQueue::flush(int fd) {
  while (!empty()) {
    const ssize_t n = ::write(fd, bytes_.data() + sent_, bytes_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // Everything went out: start again at the front so the vector never grows past kCapacity.
  bytes_.clear();
  sent_ = 0;
  return true;
}

}  // namespace tavrin::sim
