#pragma once

#include <cstdint>
#include <vector>

#include "protocol/message_sink.h"

namespace tavrin::usb::testing {

struct DeliveredFrame {
  uint16_t command_id;
  std::vector<uint8_t> payload;
};

// Binds itself as the calling thread's message sink and records every delivery.
class RecordingSink {
 public:
  RecordingSink() { bindThreadSink(&RecordingSink::deliver, this); }
  ~RecordingSink() { clearThreadSinkIf(this); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  std::vector<DeliveredFrame> frames;

 private:
  static void deliver(void* context, uint16_t command_id, const uint8_t* payload, size_t len) {
    static_cast<RecordingSink*>(context)->frames.push_back(
        {command_id, std::vector<uint8_t>(payload, payload + len)});
  }
};

}  // namespace tavrin::usb::testing
