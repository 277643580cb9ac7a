#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "recording/record_layouts.h"

namespace tavrin::usb {

// What the arm's parts record through: the records themselves, and whether anything is kept.
// Each call returns at once from any thread, never waits for the disk, and drops (counting it)
// a record there is no room for; nothing is kept while active() is false. The recorder's
// control calls, ring and writer stay behind it.
class RecordSink {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether records are kept now: a producer may skip building a record while it is false.
  virtual bool active() const = 0;
  // `payload`: the status as received.
  virtual void armStatus(const uint8_t* payload, Clock::time_point now) = 0;
  virtual void gripperStatus(const uint8_t* payload, Clock::time_point now) = 0;
  // A streamed command's payload, as its message `command_id` carries it, and its fate.
  virtual void command(uint16_t command_id, const uint8_t* payload, size_t len, CommandFate fate,
                       Clock::time_point now) = 0;
  virtual void request(const RequestRecord& record) = 0;
  virtual void event(EventKind kind, int64_t value, Clock::time_point now) = 0;

 protected:
  ~RecordSink() = default;
};

}  // namespace tavrin::usb
