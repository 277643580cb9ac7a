/*
 * Puts frames on a device that may take all, part or none of one, without ever mixing the bytes of
 * two frames. Each write first passes through flush(), which finishes the cut frame and then the
 * held ones; a streamed frame that still finds no room is held, while a queued one is refused and
 * stays with its caller. The fate of a streamed frame is reported once it is settled, which for a
 * cut frame means when its rest is written or given up. onWritable() must follow each requested
 * wake-up, or streamed frames go on being held without a try.
 */
#include "link/frame_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrin::usb {

FrameOutput::FrameOutput(DeviceWrite device_write, RequestWritable request_writable)
    : FrameOutput(std::move(device_write), std::move(request_writable), own_counts) {}

FrameOutput::FrameOutput(DeviceWrite device_write, RequestWritable request_writable,
                         OutputCounters& counters)
    : device_write(std::move(device_write)),
      request_writable(std::move(request_writable)),
      counts(&counters) {}

void FrameOutput::watchForRoom() {
  // One request stays outstanding at a time; without a callback `watching` remains false, so later
  // writes keep trying the device.
  if (watching || !request_writable) return;
  watching = true;
  request_writable();
}

FrameOutput::Outcome FrameOutput::writeToDevice(const uint8_t* frame, size_t len) {
  // The address tells a resumed remainder from a new frame; only a remainder can be filler.
  const bool filler = frame == partial && partial_is_filler;
  std::error_code error;
  const size_t n = device_write ? device_write(frame, len, error) : 0;
  if (n >= len) {
    // A frame taken in parts counts once, when its last byte goes: of 40 bytes with 25 taken, 15
    // stay in `partial` and nothing is counted yet.
    if (!filler) counts->frames_written.add();
    return Outcome::Taken;
  }
  if (n > 0) {
    partial_len = len - n;
    std::memmove(partial, frame + n, partial_len);  // `frame` may be the partial itself
    partial_is_filler = filler;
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
  partial_is_filler = true;
  std::memset(partial, 0, partial_len);
}

void FrameOutput::countLost(size_t kind) {
  counts->frames_lost_to_write_errors.add();
  if (kind == static_cast<size_t>(Streamed::EmergencyStop)) counts->emergency_stops_lost.add();
}

void FrameOutput::abandon() {
  const auto now = Clock::now();
  for (size_t kind = 0; kind < kStreamedKinds; ++kind) {
    Held& h = held[kind];
    if (h.len == 0) continue;
    if (kind == static_cast<size_t>(Streamed::EmergencyStop)) {
      counts->emergency_stops_lost.add();
    } else {
      counts->setpoints_stale.add();
    }
    // Reported before the length is cleared, so every frame given up here has its fate told once.
    report(h.ticket, StreamedFate::Dropped, now);
    h.len = 0;
  }
  // A frame cut now stays cut for good: the next connection pads it out.
  if (streamed_cut) report(cut_ticket, StreamedFate::Dropped, now);
  streamed_cut = false;
}

bool FrameOutput::completePartial(Clock::time_point now) {
  if (partial_len == 0) return true;
  const size_t len = partial_len;
  // Cleared first because writeToDevice sets it anew when only part of the rest is taken. A full
  // device moves no bytes, so restoring the old length below is enough.
  partial_len = 0;
  // A write error drops the rest of the frame with the device; a full device keeps it all.
  const Outcome outcome = writeToDevice(partial, len);
  if (outcome == Outcome::Full) partial_len = len;
  if (outcome == Outcome::Failed && !partial_is_filler) counts->frames_lost_to_write_errors.add();
  if (partial_len == 0 && streamed_cut) {
    report(cut_ticket, outcome == Outcome::Taken ? StreamedFate::Written : StreamedFate::Dropped,
           now);
    streamed_cut = false;
  }
  return partial_len == 0;
}

void FrameOutput::reportTaken(StreamedTicket ticket, Clock::time_point now) {
  if (partial_len == 0) {
    report(ticket, StreamedFate::Written, now);
  } else {
    // One ticket is enough: no other frame is written until the cut one is completed.
    streamed_cut = true;
    cut_ticket = ticket;
  }
}

void FrameOutput::hold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point since,
                       Clock::time_point now, StreamedTicket ticket) {
  Held& h = held[static_cast<size_t>(kind)];
  if (h.len > 0) {
    // A replaced emergency stop is no lost set-point, so it is reported but not counted.
    if (kind != Streamed::EmergencyStop) counts->setpoints_superseded.add();
    report(h.ticket, StreamedFate::Superseded, now);
  }
  std::memcpy(h.frame, frame, len);
  h.len = len;
  h.since = since;
  h.ticket = ticket;
}

void FrameOutput::writeOrHold(Streamed kind, const uint8_t* frame, size_t len,
                              Clock::time_point now, Clock::time_point made,
                              StreamedTicket ticket) {
  if (len == 0 || len > kMaxFrame) return;
  // With the 50 ms limit, a set-point made 49 ms ago still goes on and one made 50 ms ago is
  // dropped. An emergency stop has no age limit.
  if (kind != Streamed::EmergencyStop && now - made >= kStallLimit) {
    counts->setpoints_stale.add();
    report(ticket, StreamedFate::Dropped, now);
    return;
  }
  // While a wake-up for room is awaited the device was full when last tried: trying again
  // would only cost a system call per streamed command.
  if (watching || !flush(now)) {
    hold(kind, frame, len, made, now, ticket);
    return;
  }
  const Outcome outcome = writeToDevice(frame, len);
  if (outcome == Outcome::Taken) reportTaken(ticket, now);
  if (outcome == Outcome::Full) hold(kind, frame, len, made, now, ticket);
  if (outcome == Outcome::Failed) {
    countLost(static_cast<size_t>(kind));
    if (kind == Streamed::EmergencyStop) stop_failed = true;
    report(ticket, StreamedFate::Dropped, now);
  }
}

bool FrameOutput::writeQueued(const uint8_t* frame, size_t len, Clock::time_point now) {
  // Held streamed frames go first, so a queued frame cannot overtake an emergency stop.
  if (!flush(now)) return false;
  return writeToDevice(frame, len) == Outcome::Taken;
}

bool FrameOutput::flush(Clock::time_point now) {
  if (!completePartial(now)) return false;
  // The order of the Streamed values is the order of urgency: stop, gripper, joint.
  for (size_t kind = 0; kind < kStreamedKinds; ++kind) {
    Held& h = held[kind];
    if (h.len == 0) continue;
    if (kind != static_cast<size_t>(Streamed::EmergencyStop) && now - h.since >= kStallLimit) {
      counts->setpoints_stale.add();
      report(h.ticket, StreamedFate::Dropped, now);
      h.len = 0;
      continue;
    }
    const Outcome outcome = writeToDevice(h.frame, h.len);
    // Leaves h.len as it is, so this frame and the less urgent ones stay held for the next flush.
    if (outcome == Outcome::Full) return false;
    if (outcome == Outcome::Failed) {
      countLost(kind);
      if (kind == static_cast<size_t>(Streamed::EmergencyStop)) stop_failed = true;
    }
    if (outcome == Outcome::Taken) reportTaken(h.ticket, now);
    if (outcome == Outcome::Failed) report(h.ticket, StreamedFate::Dropped, now);
    h.len = 0;  // taken, or lost to a write error
    // The frame was taken only in part; another one now would land in the middle of it.
    if (partial_len > 0) return false;
  }
  return true;
}

}  // namespace tavrin::usb
