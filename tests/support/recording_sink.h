/*
 * Collects parsed messages in arrival order so that tests can inspect them afterwards.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/message_sink.h"

namespace tavrin::usb::testing {

struct DeliveredFrame {
  uint16_t command_id;
  std::vector<uint8_t> payload;
};

// Records every payload the parser hands it.
class RecordingSink final : public MessageSink {
 public:
  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override {
    // Copies the payload, so the record does not depend on how long the caller's bytes live.
    frames.push_back({command_id, std::vector<uint8_t>(payload, payload + len)});
  }

  std::vector<DeliveredFrame> frames;
};

}  // namespace tavrin::usb::testing
