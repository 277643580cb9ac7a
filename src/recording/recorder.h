#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "recording/record_drain.h"
#include "recording/record_layouts.h"
#include "recording/record_ring.h"
#include "recording/record_sink.h"
#include "tavrin/usb/recording_stats.h"

namespace tavrin::usb {

// The arm's flight recorder. Producers (the worker, streaming and requesting callers, the
// connecting thread) hand it records through a lock-free ring that never makes them wait; a
// writer thread of its own wakes every kFlushInterval, takes what the ring holds and writes it
// as blocks to the recording file and into the black box. The writer thread runs while a
// recording or the black box is on; the control calls start and stop it.
//
// Threads: producers call the record functions from any thread; the control calls come from
// any thread, one at a time under call_mutex; the writer thread owns the drain.
class Recorder final : public RecordSink {
 public:
  // Records the ring holds: over three seconds at 1 kHz telemetry and 1 kHz streaming, which a
  // writer thread that the disk holds up for as long may catch up on without a loss.
  static constexpr size_t kRingCapacity = 8192;
  static constexpr std::chrono::milliseconds kFlushInterval{20};
  static constexpr std::chrono::seconds kLongestBlackBox{600};

  explicit Recorder(std::string device);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Control: any thread, serialised by call_mutex.
  std::error_code startRecording(const std::string& path);
  void stopRecording();
  std::error_code startBlackBox(std::chrono::milliseconds window);
  void stopBlackBox();
  std::error_code dumpBlackBox(const std::string& path);
  // Any thread.
  RecordingStats stats() const;

  // Producers: any thread; each returns at once, dropping (and counting) a record that does not
  // fit. Nothing is kept while neither a recording nor the black box is on.
  bool active() const override { return generation.load(std::memory_order_acquire) != 0; }
  void armStatus(const uint8_t* payload, Clock::time_point now) override;
  void gripperStatus(const uint8_t* payload, Clock::time_point now) override;
  void command(uint16_t command_id, const uint8_t* payload, size_t len, CommandFate fate,
               Clock::time_point now) override;
  void request(const RequestRecord& record) override;
  void event(EventKind kind, int64_t value, Clock::time_point now) override;

 private:
  // A job for the writer thread, run after a drain; false ends the thread.
  using Job = std::function<bool(RecordDrain&)>;

  void push(RecordKind kind, const void* record, size_t size);
  // A control call's outcome, kept for stats() unless it is a success while the running
  // recording has failed; true when it is an error.
  bool remember(std::error_code error);
  // The control calls' bodies, under call_mutex.
  void stopRecordingLocked();
  void stopBlackBoxLocked();
  // Under call_mutex: starts the writer thread unless it runs.
  std::error_code ensureWriter();
  // Under call_mutex: runs `job` on the writer thread after a drain and waits for it.
  void runOnWriter(Job job);
  // Under call_mutex: ends the writer thread once neither a recording nor the black box needs it.
  void stopWriterIfIdle();
  void writerLoop(uint32_t run_generation);
  std::string schema() const;

  const std::string device;  // any thread: never changes

  // Non-zero while the writer thread runs: the run's number, which each record carries so that
  // one pushed as a run ended is not taken into the next. Release store by the control calls
  // after the ring is made, acquire load by producers, which then use the ring.
  std::atomic<uint32_t> generation{0};
  // Made under call_mutex by the first start, before generation is first set, and kept: producers
  // reach it after their acquire load of generation, the writer thread after its start.
  std::unique_ptr<RecordRing> ring;
  // Records refused by a full ring: producers add, any thread reads. Relaxed: a count.
  std::atomic<uint64_t> ring_dropped{0};
  RecordDrain drain;  // the writer thread; its tallies any thread reads

  std::mutex call_mutex;  // held by each control call throughout; never by the writer thread
  uint32_t runs = 0;      // guarded by call_mutex: writer runs started so far
  std::thread writer;     // guarded by call_mutex
  // Set under call_mutex; any thread reads. Relaxed: reports that publish no other data.
  std::atomic<bool> recording{false};
  std::atomic<bool> black_box_on{false};

  mutable std::mutex control_mutex;  // hands jobs and errors between control calls and writer
  Job pending_job;                   // guarded by control_mutex
  bool job_done = false;             // guarded by control_mutex
  std::error_code last_error;        // guarded by control_mutex
  // The running recording's first write error, which no later success clears until the
  // recording stops.
  std::error_code recording_error;  // guarded by control_mutex
  std::condition_variable wake;     // the writer waits on it with control_mutex held
  std::condition_variable done;     // a control call waits on it with control_mutex held
};

}  // namespace tavrin::usb
