#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/message_sink.h"

namespace tavrin::usb::bench {

class ControllerPty;

// What the controller does with each frame the host wrote: a request is answered at once
// with an Ack and its response (request id echoed, status 0) in one write; a MitCommand has
// its arrival time logged under its seq. Owned by the controller's reader thread.
class RequestAnswerer final : public MessageSink {
 public:
  struct MitArrival {
    uint16_t seq;
    int64_t ns;  // CLOCK_MONOTONIC after the read that completed the frame
  };

  explicit RequestAnswerer(ControllerPty& pty);

  // Time of the read whose bytes are about to be scanned.
  void setReadTime(int64_t ns) { read_ns_ = ns; }

  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override;

  const std::vector<MitArrival>& mitArrivals() const { return mit_arrivals_; }
  uint64_t requestsAnswered() const { return requests_answered_; }
  uint64_t answerStalls() const { return answer_stalls_; }
  uint64_t otherFrames() const { return other_frames_; }

 private:
  void answer(uint16_t command_id, uint32_t request_id);

  ControllerPty& pty_;
  int64_t read_ns_ = 0;
  uint8_t tx_sequence_ = 0;
  std::vector<MitArrival> mit_arrivals_;
  uint64_t requests_answered_ = 0;
  uint64_t answer_stalls_ = 0;
  uint64_t other_frames_ = 0;
};

}  // namespace tavrin::usb::bench
