#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Where the parser delivers payloads: a plain function plus the context it is called with.
// One per thread, so whichever link a thread polls receives the frames that thread parses.
using SinkFunction = void (*)(void* context, uint16_t command_id, const uint8_t* payload,
                              size_t len);

struct MessageSink {
  SinkFunction function = nullptr;
  void* context = nullptr;
};

// The calling thread's sink.
MessageSink& threadSink();

void bindThreadSink(SinkFunction function, void* context);

// Clears the calling thread's sink only if it still refers to `context`.
void clearThreadSinkIf(const void* context);

}  // namespace tavrin::usb
