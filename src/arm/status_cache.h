#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "arm/status_gaps.h"
#include "link/protocol_link.h"
#include "protocol/tally.h"
#include "recording/record_sink.h"
#include "tavrin/usb/arm_status.h"
#include "tavrin/usb/gripper_status.h"
#include "tavrin/usb/status_sample.h"

namespace tavrin::usb {

// The latest telemetry and what it says about the link: the last ArmStatus and GripperStatus,
// when the last ArmStatus came, and how many came or were skipped. The worker stores them,
// through the handlers it runs on the link; any thread reads them.
class StatusCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Every status stored, and every gap found, is recorded into `records`, which must outlive the
  // cache.
  explicit StatusCache(RecordSink& records) : records(records) {}
  StatusCache(const StatusCache&) = delete;
  StatusCache& operator=(const StatusCache&) = delete;

  // Connecting thread before the worker starts, or the worker: installs the status handlers on a
  // new connection's link and restarts the gap count, which compares only within a connection.
  void attachTo(ProtocolLink& link);
  // Worker, once the device is found gone: the arm counts as live again only from the first
  // ArmStatus stored after this (a new connection's, as a dead one sends none), and every
  // waiter is woken.
  void connectionLost();

  // Any thread: waits until an ArmStatus numbered above `after` is stored, `deadline` passes or
  // the arm stops running; returns at once while it does not run. While the device is lost it
  // ends at once with `WhileLost::End`, and with `WhileLost::Wait` waits for a status after the
  // loss. `latest` gets the latest status in every case.
  StatusWait waitForNewer(uint64_t after, Clock::time_point deadline, ArmStatusSample& latest,
                          WhileLost while_lost) const;
  // Connecting thread: whether the arm runs, which waits end on; stopping ends every wait and
  // forgets a loss, so that the next connect() starts afresh.
  void setRunning(bool running);

  // Any thread.
  ArmStatusSample armStatusSample() const;
  ArmStatus armStatus() const;
  GripperStatus gripperStatus() const;
  // Any thread: whether an ArmStatus of the current connection came less than a second before
  // `now`.
  bool isFresh(Clock::time_point now) const;
  // Any thread: when the last ArmStatus of any connection came; the epoch if none has.
  Clock::time_point lastArmStatusTime() const;
  // Any thread.
  uint64_t armStatusReceived() const { return arm_status_received.read(); }
  uint64_t armStatusGaps() const { return arm_status_gaps.read(); }

 private:
  // Worker: the handlers' bodies.
  void storeArmStatus(const uint8_t* payload, size_t len);
  void storeGripperStatus(const uint8_t* payload, size_t len);

  RecordSink& records;        // the worker records into it; set once
  Tally arm_status_received;  // worker bumps; any thread reads
  Tally arm_status_gaps;      // worker bumps; any thread reads
  StatusGaps status_gaps;     // worker; the connecting thread before the worker starts

  mutable std::mutex status_mutex;
  ArmStatus arm_status{};          // guarded by status_mutex
  GripperStatus gripper_status{};  // guarded by status_mutex
  // The last ArmStatus of the current connection, which liveness reads, and of any connection,
  // which the link statistics report: a loss clears the first only.
  Clock::time_point last_arm_status_time{};  // guarded by status_mutex
  Clock::time_point last_arm_status_seen{};  // guarded by status_mutex
  uint64_t arm_status_number = 0;            // guarded by status_mutex: statuses stored
  bool arm_running = false;                  // guarded by status_mutex
  bool device_lost = false;  // guarded by status_mutex: found gone, no ArmStatus since
  // Waits in progress: the worker notifies only when someone waits, which keeps the common
  // case (no loop waiting) free of the notification's cost.
  mutable unsigned waiters = 0;           // guarded by status_mutex
  mutable std::condition_variable fresh;  // waited on with status_mutex held
};

}  // namespace tavrin::usb
