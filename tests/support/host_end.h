#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_buffer.h"
#include "support/frames.h"
#include "support/recording_sink.h"

namespace tavrin::usb::testing {

// The host's end of a controller's serial device, opened raw without the library: the test
// writes frames itself and reads back what the controller sends, parsed by the protocol
// layer. Not thread-safe; one test thread uses it.
class HostEnd {
 public:
  static constexpr std::chrono::milliseconds kDeadline{5000};

  // Throws std::system_error when the device cannot be opened.
  explicit HostEnd(const std::string& device);
  ~HostEnd();
  HostEnd(const HostEnd&) = delete;
  HostEnd& operator=(const HostEnd&) = delete;

  // Writes every byte; false when the device stays full until the deadline.
  bool write(const Bytes& bytes, std::chrono::milliseconds deadline = kDeadline);
  // One non-blocking write attempt: false when the device takes no byte now.
  bool tryWrite(const Bytes& bytes);
  void send(uint16_t command_id, const Bytes& payload) { write(frameOf(command_id, payload)); }

  // The next frame whose id is `command_id`; frames with other ids before it are kept in
  // skipped(). nullopt when none comes before the deadline.
  std::optional<DeliveredFrame> next(uint16_t command_id,
                                     std::chrono::milliseconds deadline = kDeadline);
  // Frames passed over by next(), oldest first, since the last call of clearSkipped().
  const std::vector<DeliveredFrame>& skipped() const { return skipped_; }
  void clearSkipped() { skipped_.clear(); }

 private:
  bool readMore(std::chrono::steady_clock::time_point until);

  int fd_ = -1;         // test thread
  FrameBuffer buffer_;  // test thread
  RecordingSink sink_;  // test thread
  size_t taken_ = 0;    // test thread: frames of sink_ already handed out or skipped
  std::vector<DeliveredFrame> skipped_;  // test thread
};

}  // namespace tavrin::usb::testing
