#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace tavrin::sim {

// The last answers given, so that a resent request (its answer was lost) gets the same
// answer again instead of being carried out twice. Plain data: the owner decides the thread.
class RecentAnswers {
 public:
  static constexpr size_t kSize = 16;

  struct Answer {
    uint16_t request_command = 0;
    uint32_t request_id = 0;
    uint16_t response_command = 0;
    std::array<uint8_t, usb::kMaxPayload> payload{};
    size_t len = 0;
  };

  // The answer to (request_command, request_id), or null if it is not among the last kSize.
  const Answer* find(uint16_t request_command, uint32_t request_id) const;
  void remember(const Answer& answer);

 private:
  std::array<Answer, kSize> answers_{};  // owner thread
  size_t next_ = 0;                      // owner thread
};

}  // namespace tavrin::sim
