#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

#include "link/link_counters.h"
#include "link/tx_queue.h"
#include "protocol/frame.h"

namespace tavrin::usb {

// What became of a streamed frame the output was given.
enum class StreamedFate : uint8_t {
  Written = 0,     // the device took it (whole, or in part with the rest going out first)
  Superseded = 1,  // replaced, while held, by a later frame of its kind
  Dropped = 2,     // held too long, lost to a write error, or given up with the device
};

// The writer's own number for a streamed frame, handed back with the frame's fate; 0 for none.
using StreamedTicket = uint64_t;

// Told the fate of every streamed frame as it is decided, by the ticket the frame was given
// with, on the output's writer thread (the output's owner serialises the calls). It must not
// call back into the output.
class StreamedFrameSink {
 public:
  virtual void onStreamed(StreamedTicket ticket, StreamedFate fate,
                          std::chrono::steady_clock::time_point now) = 0;

 protected:
  ~StreamedFrameSink() = default;
};

// The way onto the device, which its writer never waits for. Frames go out whole and in
// order: a frame the device took in part is completed before any other. While the device takes
// nothing, the streamed frames written directly are held, most urgent first: the emergency
// stop, then the latest gripper command, then the latest joint set-point. A set-point held for
// kStallLimit after it was made is dropped (a later one supersedes it anyway), as is one replaced
// while held.
// Queued frames (acknowledgements, requests) wait in the link's TxQueue meanwhile: writeQueued
// refuses them while anything is held or partly written. One writer at a time: the owner
// serialises every call, and the counters' writers with them.
class FrameOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes what the device takes now; sets std::errc::operation_would_block when it takes
  // nothing.
  using DeviceWrite = std::function<size_t(const uint8_t* bytes, size_t len, std::error_code&)>;
  // Asks for one wake-up of the owner once the device can take bytes again.
  using RequestWritable = std::function<void()>;

  enum class Streamed : uint8_t { EmergencyStop = 0, Gripper = 1, Joint = 2 };
  static constexpr size_t kStreamedKinds = 3;
  // Streamed frames whose fate is still to be told, at most: one held of each kind, and one the
  // device took only in part.
  static constexpr size_t kMostUnsettled = kStreamedKinds + 1;

  static constexpr std::chrono::milliseconds kStallLimit{50};

  // Counts into `counters`, which must outlive the output; without, into counters of its own.
  FrameOutput(DeviceWrite device_write, RequestWritable request_writable);
  FrameOutput(DeviceWrite device_write, RequestWritable request_writable, OutputCounters& counters);
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Before the first write: tells `sink` (which must outlive the output) every streamed frame's
  // fate; null tells no one.
  void reportStreamedTo(StreamedFrameSink* sink) { fates = sink; }

  // A streamed frame written directly: sent now when nothing waits ahead of it and the device
  // takes it, otherwise held; held at once while a wake-up for room is awaited. A write error other
  // than a full device drops it.
  void writeOrHold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point now) {
    writeOrHold(kind, frame, len, now, now);
  }
  // The same for a frame the program made at `made`: a set-point already kStallLimit old (made
  // while no device was open, say) is dropped as stale, never sent. Its fate is told with
  // `ticket`.
  void writeOrHold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point now,
                   Clock::time_point made, StreamedTicket ticket = 0);

  // The link's writer: true when the frame was taken (whole, or in part with the rest going out
  // first), false when it must stay at the head of its queue.
  bool writeQueued(const uint8_t* frame, size_t len, Clock::time_point now);

  // Completes a partly written frame, drops stale set-points and sends the held frames; true
  // when nothing is left waiting.
  bool flush(Clock::time_point now);

  // The wake-up asked for has come: the next full device asks for another.
  void onWritable() { watching = false; }

  // How much of a frame the device took only in part is still unwritten: 0 when none. What is
  // left at a disconnect stays cut for good.
  size_t unfinishedBytes() const { return partial_len; }

  // Puts `len` filler bytes ahead of everything: they complete a frame an earlier connection
  // left cut, so that the controller drops that frame whole (its checksum fails) and finds the
  // next one cleanly, instead of taking the next frames' bytes as the rest of the cut one.
  // Before anything is sent.
  void padCutFrame(size_t len);

  // Whether a frame of `kind` is held, waiting for room on the device.
  bool holds(Streamed kind) const { return held[static_cast<size_t>(kind)].len > 0; }
  // Whether an emergency stop was dropped by a write error (not a full device) on this output:
  // a device that fails may have gone before taking it.
  bool emergencyStopFailed() const { return stop_failed; }

  // Forgets a held emergency stop uncounted: its owner sends it on the next connection.
  void handOverHeldStop() { held[static_cast<size_t>(Streamed::EmergencyStop)].len = 0; }

  // Gives up what is still held, once the device is gone: an emergency stop counts as lost,
  // a set-point as stale. The frame left cut stays as unfinishedBytes() reports it.
  void abandon();

  // Any thread.
  const OutputCounters& counters() const { return *counts; }

 private:
  enum class Outcome : uint8_t { Taken, Full, Failed };
  struct Held {
    uint8_t frame[kMaxFrame] = {};
    size_t len = 0;  // 0: nothing held
    Clock::time_point since{};
    StreamedTicket ticket = 0;
  };

  Outcome writeToDevice(const uint8_t* frame, size_t len);
  bool completePartial(Clock::time_point now);
  // After the device took a streamed frame: it is written now, or once the rest of it is.
  void reportTaken(StreamedTicket ticket, Clock::time_point now);
  // `since`: when the frame was made, which its age counts from.
  void hold(Streamed kind, const uint8_t* frame, size_t len, Clock::time_point since,
            Clock::time_point now, StreamedTicket ticket);
  void watchForRoom();
  void countLost(size_t kind);
  void report(StreamedTicket ticket, StreamedFate fate, Clock::time_point now) {
    if (fates != nullptr) fates->onStreamed(ticket, fate, now);
  }

  DeviceWrite device_write;          // writer
  RequestWritable request_writable;  // writer
  uint8_t partial[kMaxFrame] = {};   // writer: the unwritten rest of a frame
  size_t partial_len = 0;            // writer
  Held held[kStreamedKinds];         // writer: indexed by Streamed
  bool partial_is_filler = false;    // writer: the partial is padding, not a frame
  // A streamed frame the device took only in part, for its report once its rest is written or
  // given up.
  bool streamed_cut = false;           // writer
  StreamedTicket cut_ticket = 0;       // writer
  bool watching = false;               // writer: a writable wake-up is requested and not yet seen
  bool stop_failed = false;            // writer
  OutputCounters own_counts;           // used unless counters are passed in
  OutputCounters* const counts;        // writer bumps; set once by the constructor
  StreamedFrameSink* fates = nullptr;  // writer calls; set once before the first write
};

}  // namespace tavrin::usb
