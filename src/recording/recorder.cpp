/*
 * Runs the recording and the black box as jobs on a single writer thread, so the drain needs no
 * lock of its own. A control call holds call_mutex, makes sure the writer runs, passes it a job
 * through pending_job and blocks until the writer has drained the ring and run that job. Producers
 * take neither mutex: they read generation, build a record and push it into the ring. The
 * generation becomes non-zero only once the thread exists and returns to zero before the thread is
 * told to end.
 */
#include "recording/recorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/thread_name.h"
#include "recording/command_record.h"
#include "recording/record_schema.h"

namespace tavrin::usb {

Recorder::Recorder(std::string device) : device(std::move(device)) {}

// Both stops are needed: the writer ends only when neither use is left, and destroying a
// std::thread that is still joinable terminates the program.
Recorder::~Recorder() {
  stopRecording();
  stopBlackBox();
}

// Reads both clocks back to back so that record times can be turned into wall time. With a host
// start of 1000 and a Unix start of 5000, a record at host time 1250 was made at 5250.
std::string Recorder::schema() const {
  const auto now = Clock::now();
  const auto wall = std::chrono::system_clock::now();
  return recordSchemaJson(
      {.device = device,
       .started_host_ns = hostNs(now),
       .started_unix_ns =
           std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count()});
}

std::error_code Recorder::startRecording(const std::string& path) {
  std::lock_guard call(call_mutex);
  // Comes before the new file is created, so a failed start also leaves the earlier recording
  // stopped.
  stopRecordingLocked();
  std::error_code error;
  std::unique_ptr<RecordFile> file = RecordFile::create(path, schema(), error);
  if (!error) error = ensureWriter();
  if (remember(error)) return error;
  // Shared ownership only to fit std::function; the job is its one user.
  auto handed = std::make_shared<std::unique_ptr<RecordFile>>(std::move(file));
  // The drain ahead of this job runs without the new file, so what it takes from the ring does not
  // go into that file.
  runOnWriter([handed](RecordDrain& d) {
    d.setFile(std::move(*handed));
    return true;
  });
  recording.store(true, std::memory_order_relaxed);
  return {};
}

void Recorder::stopRecording() {
  std::lock_guard call(call_mutex);
  stopRecordingLocked();
}

void Recorder::stopRecordingLocked() {
  if (!recording.load(std::memory_order_relaxed)) return;
  // Closed on the writer thread, after the drain that writes out what was buffered.
  runOnWriter([](RecordDrain& d) {
    d.setFile(nullptr);
    return true;
  });
  // Must precede stopWriterIfIdle, which reads the flag and would otherwise keep the thread
  // running.
  recording.store(false, std::memory_order_relaxed);
  {
    // Its error stays in last_error, for the caller to read after the stop.
    std::lock_guard lock(control_mutex);
    recording_error.clear();
  }
  stopWriterIfIdle();
}

std::error_code Recorder::startBlackBox(std::chrono::milliseconds window) {
  std::lock_guard call(call_mutex);
  // Zero or a negative window becomes 1 ms and an hour becomes 600 s. Clamping before the
  // conversion keeps a huge window from overflowing the nanosecond count.
  const auto clamped =
      std::clamp<std::chrono::milliseconds>(window, std::chrono::milliseconds(1), kLongestBlackBox);
  const int64_t window_ns = std::chrono::nanoseconds(clamped).count();
  if (const std::error_code error = ensureWriter(); remember(error)) return error;
  auto box = std::make_shared<std::unique_ptr<BlackBox>>(std::make_unique<BlackBox>(window_ns));
  runOnWriter([box](RecordDrain& d) {
    d.setBlackBox(std::move(*box));
    return true;
  });
  black_box_on.store(true, std::memory_order_relaxed);
  return {};
}

void Recorder::stopBlackBox() {
  std::lock_guard call(call_mutex);
  stopBlackBoxLocked();
}

void Recorder::stopBlackBoxLocked() {
  if (!black_box_on.load(std::memory_order_relaxed)) return;
  runOnWriter([](RecordDrain& d) {
    d.setBlackBox(nullptr);
    return true;
  });
  black_box_on.store(false, std::memory_order_relaxed);
  stopWriterIfIdle();
}

std::error_code Recorder::dumpBlackBox(const std::string& path) {
  std::lock_guard call(call_mutex);
  // The answer when the black box is off; otherwise the dump's own result replaces it.
  std::error_code error = std::make_error_code(std::errc::operation_not_permitted);
  if (black_box_on.load(std::memory_order_relaxed)) {
    const std::string header = schema();
    // After the drain that takes in everything recorded up to this call.
    runOnWriter([&](RecordDrain& d) {
      // The captures by reference hold because runOnWriter returns only after the job has run. The
      // ring is not drained during the dump, so a long one can fill it and cost records.
      error = d.blackBox()->dump(path, header);
      return true;
    });
  }
  remember(error);
  return error;
}

bool Recorder::remember(std::error_code error) {
  std::lock_guard lock(control_mutex);
  last_error = error ? error : recording_error;
  return static_cast<bool>(error);
}

// The counters are read one by one, so they need not all belong to the same instant.
RecordingStats Recorder::stats() const {
  RecordingStats s;
  const bool recording_on = recording.load(std::memory_order_relaxed);
  s.black_box = black_box_on.load(std::memory_order_relaxed);
  s.records_written = drain.records_written.read();
  // Two separate losses: 3 records refused by a full ring and 2 the drain left unwritten give 5.
  s.records_dropped = ring_dropped.load(std::memory_order_relaxed) + drain.records_unwritten.read();
  s.bytes_written = drain.bytes_written.read();
  s.black_box_records = drain.black_box_records.load(std::memory_order_relaxed);
  std::lock_guard lock(control_mutex);
  s.last_error = last_error;
  // A recording whose file failed records nothing more.
  s.recording = recording_on && !recording_error;
  return s;
}

std::error_code Recorder::ensureWriter() {
  if (writer.joinable()) return {};
  if (!ring) ring = std::make_unique<RecordRing>(kRingCapacity);
  // Zero means that no run is on, so the count skips it when it wraps: after 4294967295 comes 1.
  const uint32_t run_generation = ++runs == 0 ? ++runs : runs;
  try {
    writer = std::thread([this, run_generation] {
      nameThread("tavrin-recorder");
      writerLoop(run_generation);
    });
  } catch (const std::system_error& failure) {
    return failure.code();
  }
  // Stored only once the thread exists; if starting it fails, producers stay off instead of
  // filling a ring that nobody drains.
  generation.store(run_generation, std::memory_order_release);
  return {};
}

void Recorder::stopWriterIfIdle() {
  if (!writer.joinable() || recording.load(std::memory_order_relaxed) ||
      black_box_on.load(std::memory_order_relaxed)) {
    return;
  }
  // Producers stop here; a record pushed meanwhile carries this run's number and is skipped
  // by the next run.
  generation.store(0, std::memory_order_release);
  runOnWriter([](RecordDrain&) { return false; });
  // Leaves the thread object not joinable, which is how ensureWriter knows that it must start a
  // new one.
  writer.join();
}

// The writer must be running and the job non-empty, or the wait never ends. A job must not call
// this itself, as it would wait for its own thread. One slot is enough because call_mutex admits
// one control call at a time.
void Recorder::runOnWriter(Job job) {
  std::unique_lock lock(control_mutex);
  pending_job = std::move(job);
  job_done = false;
  wake.notify_one();
  done.wait(lock, [this] { return job_done; });
}

void Recorder::writerLoop(uint32_t run_generation) {
  std::unique_lock lock(control_mutex);
  for (bool keep_running = true; keep_running;) {
    wake.wait_for(lock, kFlushInterval, [this] { return pending_job != nullptr; });
    Job job = std::move(pending_job);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; a leftover
    // job would look like a new one.
    pending_job = nullptr;
    // Draining and jobs may take as long as the disk does, so they run unlocked and stats() need
    // not wait for them.
    lock.unlock();
    drain.drainFrom(*ring, run_generation, ring_dropped.load(std::memory_order_relaxed),
                    hostNs(Clock::now()));
    // Read before the job, which may replace or close the file, so that a failure in the last
    // drain still reaches last_error.
    const std::error_code write_error = drain.fileError();
    if (job) keep_running = job(drain);
    lock.lock();
    // Told once per recording: stopping it clears recording_error, and the next file starts
    // without an error.
    if (write_error && !recording_error) last_error = recording_error = write_error;
    if (job) {
      job_done = true;
      done.notify_all();
    }
  }
}

void Recorder::push(RecordKind kind, const void* record, size_t size) {
  const uint32_t run_generation = generation.load(std::memory_order_acquire);
  // Checked here as well because the run may have ended since the caller's active(), and request()
  // relies on this check alone.
  if (run_generation == 0) return;
  if (!ring->tryPush(run_generation, kind, record, size)) {
    ring_dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

void Recorder::armStatus(const uint8_t* payload, Clock::time_point now) {
  if (!active()) return;
  ArmStatusRecord record;
  record.host_ns = hostNs(now);
  // No length is passed, so the payload must hold at least sizeof record.status bytes.
  std::memcpy(&record.status, payload, sizeof record.status);
  push(RecordKind::ArmStatus, &record, sizeof record);
}

void Recorder::gripperStatus(const uint8_t* payload, Clock::time_point now) {
  if (!active()) return;
  GripperStatusRecord record;
  record.host_ns = hostNs(now);
  std::memcpy(&record.status, payload, sizeof record.status);
  push(RecordKind::GripperStatus, &record, sizeof record);
}

void Recorder::command(uint16_t command_id, const uint8_t* payload, size_t len, CommandFate fate,
                       Clock::time_point now) {
  if (!active()) return;
  // A payload that yields no record is left out without counting as dropped.
  if (const auto record = commandRecordOf(command_id, payload, len, fate, hostNs(now))) {
    push(RecordKind::Command, &*record, sizeof *record);
  }
}

void Recorder::request(const RequestRecord& record) {
  push(RecordKind::Request, &record, sizeof record);
}

void Recorder::event(EventKind kind, int64_t value, Clock::time_point now) {
  if (!active()) return;
  EventRecord record{};
  record.host_ns = hostNs(now);
  record.kind = static_cast<uint8_t>(kind);
  record.value = value;
  push(RecordKind::Event, &record, sizeof record);
}

}  // namespace tavrin::usb
