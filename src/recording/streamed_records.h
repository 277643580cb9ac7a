#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/frame_output.h"
#include "protocol/frame.h"
#include "recording/record_sink.h"

namespace tavrin::usb {

// The streamed commands handed to a frame output whose fate it has yet to tell, kept as the
// command path took them from its slot (message and payload), so that each is recorded with its
// fate when the output tells it, by the ticket it went out with. Plain data: its owner
// serialises every call, the output's reports with them, as it serialises the output's.
class StreamedRecords final : public StreamedFrameSink {
 public:
  // Room for every frame an output may leave unsettled between calls, and one of each kind
  // handed over before the next call writes them.
  static constexpr size_t kCapacity = FrameOutput::kMostUnsettled + FrameOutput::kStreamedKinds;

  // Records into `sink`, which must outlive this.
  explicit StreamedRecords(RecordSink& sink) : sink(sink) {}
  StreamedRecords(const StreamedRecords&) = delete;
  StreamedRecords& operator=(const StreamedRecords&) = delete;

  // Keeps the payload of a streamed command of message `command_id` (`len` at most
  // kMaxPayload) and returns the ticket its frame goes to the output with. Past kCapacity, the
  // oldest kept command is forgotten unrecorded.
  StreamedTicket handOver(uint16_t command_id, const uint8_t* payload, size_t len);

  // The output's report: records the command of `ticket` with its fate and forgets it. A ticket
  // not kept (0, forgotten, told already) records nothing.
  void onStreamed(StreamedTicket ticket, StreamedFate fate,
                  std::chrono::steady_clock::time_point now) override;

  // Forgets every command not told yet: the output that held them is closed. An emergency stop
  // it handed back goes out again as a command of its own.
  void forgetAll();

  // Commands kept now, waiting for their fate.
  size_t unsettled() const;

 private:
  struct Entry {
    StreamedTicket ticket = 0;  // 0: free
    uint16_t command_id = 0;
    size_t len = 0;
    uint8_t payload[kMaxPayload] = {};
  };

  RecordSink& sink;                // set once
  Entry entries[kCapacity];        // owner
  StreamedTicket last_issued = 0;  // owner
};

}  // namespace tavrin::usb
