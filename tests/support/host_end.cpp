/*
 * Plays the host on a serial device through a non-blocking descriptor, using poll to wait for room
 * or data up to a deadline. Received bytes go from readMore() through buffer_ into sink_, and
 * next() walks the frames collected there. taken_ persists between calls, so frames parsed early
 * are kept for later ones.
 */
#include "support/host_end.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/wait_for_fd.h"

namespace tavrin::usb::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

HostEnd::HostEnd(const std::string& device) {
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "open " + device);
}

HostEnd::~HostEnd() {
  ::close(fd_);
}

bool HostEnd::write(const Bytes& bytes, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (!(n < 0 && errno == EAGAIN) || !waitForFd(fd_, POLLOUT, until)) {
      // Only EAGAIN is worth waiting for; another error, a write of zero bytes or the time-out
      // ends the call, possibly with part of the bytes already written.
      return false;
    }
  }
  return true;
}

bool HostEnd::tryWrite(const Bytes& bytes) {
  return ::write(fd_, bytes.data(), bytes.size()) > 0;
}

bool HostEnd::readMore(Clock::time_point until) {
  uint8_t chunk[FrameBuffer::kMaxChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      if (buffer_.append(chunk, static_cast<size_t>(n))) return false;
      buffer_.scan(sink_);
      // True means bytes arrived, not that a frame is complete, so next() looks again and may come
      // back.
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN || !waitForFd(fd_, POLLIN, until)) return false;
  }
}

std::optional<DeliveredFrame> HostEnd::next(uint16_t command_id,
                                            std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    // Frames already parsed are used up before reading again. If one read brings ids 5, 7, 7,
    // next(7) skips 5 and returns the first 7; the second waits for the next call.
    while (taken_ < sink_.frames.size()) {
      const DeliveredFrame& frame = sink_.frames[taken_++];
      if (frame.command_id == command_id) return frame;
      skipped_.push_back(frame);
    }
    if (!readMore(until)) return std::nullopt;
  }
}

}  // namespace tavrin::usb::testing
