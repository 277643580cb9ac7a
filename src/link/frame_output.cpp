#include "link/frame_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrin::usb {

FrameOutput::FrameOutput(DeviceWrite device_write, RequestWritable request_writable)
    : device_write(std::move(device_write)), request_writable(std::move(request_writable)) {}

void FrameOutput::watchForRoom() {
  if (watching || !request_writable) return;
  watching = true;
  request_writable();
}

FrameOutput::Outcome FrameOutput::writeToDevice(const uint8_t* frame, size_t len) {
  std::error_code error;
  const size_t n = device_write ? device_write(frame, len, error) : 0;
  if (n >= len) return Outcome::Taken;
  if (n > 0) {
    partial_len = len - n;
    std::memmove(partial, frame + n, partial_len);  // `frame` may be the partial itself
    watchForRoom();
    return Outcome::Taken;
  }
  if (error == std::errc::operation_would_block) {
    watchForRoom();
    return Outcome::Full;
  }
  return Outcome::Failed;
}

void FrameOutput::padCutFrame(size_t len) {
  // Zero is no start byte, so the controller's resynchronisation passes over the filler.
  partial_len = std::min(len, kMaxFrame);
  std::memset(partial, 0, partial_len);
}

bool FrameOutput::completePartial() {
  if (partial_len == 0) return true;
  const size_t len = partial_len;
  partial_len = 0;
  // A write error drops the rest of the frame with the device; a full device keeps it all.
  if (writeToDevice(partial, len) == Outcome::Full) partial_len = len;
  return partial_len == 0;
}

void FrameOutput::hold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point now) {
  Held& h = held[static_cast<size_t>(kind)];
  if (h.len > 0 && kind != Streamed::EmergencyStop) ++dropped_setpoints;
  std::memcpy(h.frame, frame, len);
  h.len = len;
  h.since = now;
}

void FrameOutput::writeOrHold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point now) {
  if (len == 0 || len > kMaxFrame) return;
  if (!flush(now)) {
    hold(kind, frame, len, now);
    return;
  }
  const Outcome outcome = writeToDevice(frame, len);
  if (outcome == Outcome::Full) hold(kind, frame, len, now);
  if (outcome == Outcome::Failed && kind == Streamed::EmergencyStop) stop_failed = true;
}

bool FrameOutput::writeQueued(const uint8_t* frame, size_t len, Clock::time_point now) {
  if (!flush(now)) return false;
  return writeToDevice(frame, len) == Outcome::Taken;
}

bool FrameOutput::flush(Clock::time_point now) {
  if (!completePartial()) return false;
  for (size_t kind = 0; kind < kStreamedKinds; ++kind) {
    Held& h = held[kind];
    if (h.len == 0) continue;
    if (kind != static_cast<size_t>(Streamed::EmergencyStop) && now - h.since >= kStallLimit) {
      ++dropped_setpoints;
      h.len = 0;
      continue;
    }
    const Outcome outcome = writeToDevice(h.frame, h.len);
    if (outcome == Outcome::Full) return false;
    if (outcome == Outcome::Failed && kind == static_cast<size_t>(Streamed::EmergencyStop)) {
      stop_failed = true;
    }
    h.len = 0;  // taken, or lost to a write error
    if (partial_len > 0) return false;
  }
  return true;
}

}  // namespace tavrin::usb
