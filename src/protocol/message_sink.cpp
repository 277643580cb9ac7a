/*
 * Keeps one sink per thread, so binding affects the calling thread alone.
 */
#include "protocol/message_sink.h"

namespace tavrin::usb {

MessageSink& threadSink() {
  thread_local MessageSink sink;
  return sink;
}

void bindThreadSink(SinkFunction function, void* context) { threadSink() = {function, context}; }

void clearThreadSinkIf(const void* context) {
  MessageSink& sink = threadSink();
  // A sink since bound to another context stays.
  if (sink.context == context) sink = {};
}

}  // namespace tavrin::usb
