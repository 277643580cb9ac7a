#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "arm/command_path.h"
#include "arm/connection.h"
#include "arm/link_events.h"
#include "arm/service_requests.h"
#include "arm/status_cache.h"
#include "link/link_counters.h"
#include "link/task_queue.h"
#include "recording/recorder.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {

// Wires the arm's parts together: the connection to the device (Connection), the way frames go
// out to it (CommandPath), the latest telemetry (StatusCache), the service requests
// (ServiceRequests), and the worker with its task queue, which runs the link and the requests'
// tasks and, with auto_reconnect, replaces a lost connection. Threads: callers run connect and
// disconnect (one at a time, never concurrently with destruction), post tasks, make requests,
// stream commands and read the status; the worker runs workerLoop and every task, and
// disconnect runs those it left; each port's I/O thread reaches its connection, the ring's
// tallies in link_counters, and wakes the task queue.
class Arm::Impl {
 public:
  explicit Impl(Arm::Config config);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Connecting thread.
  bool connect();
  void disconnect();
  std::error_code lastConnectError() const { return last_connect_error; }
  // Any thread.
  bool isConnected() const;
  bool realtimeActive() const {
    return commands.ioRealtime() && worker_realtime.load(std::memory_order_relaxed);
  }
  const Arm::Config& settings() const { return config; }
  LinkStats linkStats() const;

  // Any thread, connected or not: queues a task for the worker and wakes it.
  void post(std::function<void()> task) { tasks.post(std::move(task)); }

  // Service requests: any thread but the worker.
  ServiceRequests& requests() { return service_requests; }

  // Streaming calls: one streaming thread at a time.
  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  void sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask);
  void sendVelocityCommand(const float* dq, uint8_t enabled_mask);
  void sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                         uint8_t enabled_mask);
  void sendGripperCommand(float q, float dq, float tau, float kp, float kd, uint8_t control_mode);
  void emergencyStop();

  // The flight recorder's control: any thread, the calls waiting for one another.
  std::error_code startRecording(const std::string& path) { return recorder.startRecording(path); }
  void stopRecording() { recorder.stopRecording(); }
  std::error_code startBlackBox(std::chrono::milliseconds window) {
    return recorder.startBlackBox(window);
  }
  void stopBlackBox() { recorder.stopBlackBox(); }
  std::error_code dumpBlackBox(const std::string& path) { return recorder.dumpBlackBox(path); }
  // Any thread.
  RecordingStats recordingStats() const { return recorder.stats(); }

  // Any thread.
  ArmStatus getArmStatus() const { return status.armStatus(); }
  GripperStatus getGripperStatus() const { return status.gripperStatus(); }
  ArmStatusSample getArmStatusSample() const { return status.armStatusSample(); }
  StatusWait waitForArmStatus(uint64_t after, std::chrono::steady_clock::time_point deadline,
                              ArmStatusSample& sample, WhileLost while_lost) const {
    return status.waitForNewer(after, deadline, sample, while_lost);
  }

 private:
  friend struct ArmInternals;

  // Connecting thread: stops the worker and closes the device, leaving queued tasks queued.
  void stopWorker();
  void workerLoop();
  // Worker: whether anything besides queued tasks needs a cycle; read under task_mutex.
  bool hasWork() const;
  // Connecting thread, or the worker when it reconnects: opens the device and attaches the
  // status cache to the new link; null with `error` set on failure.
  std::unique_ptr<Connection> openConnection(std::error_code& error);
  // Worker, after the device went away: closes it, fails the link's requests, drops the
  // streamed commands and schedules the first attempt to open it again.
  void dropLostDevice();
  // Worker, while the device is gone: fails requests, drops streamed commands, opens the
  // device again when an attempt is due, else sleeps until then or until there is work.
  void awaitDevice();

  const Arm::Config config;  // any thread: never changes
  // What every connection of this arm counts into, so that the totals outlive each one. Each
  // tally names its one writer in LinkCounters; any thread reads.
  LinkCounters link_counters;
  // Connecting thread, or the worker when it reconnects; the worker's start and join order the
  // two. Any thread reads.
  Tally connects;

  // Release store by connect/disconnect, acquire load by the worker, which needs to see only the
  // flag change: everything it uses was set up before the thread started. Streaming callers read
  // it too (in CommandPath), relaxed, as a hint whether a worker runs; request callers (in
  // ServiceRequests) with acquire, to fail at once while none runs.
  std::atomic<bool> running{false};
  // Set by the worker as it starts, cleared by disconnect after the join; any thread reads.
  // Relaxed: a report that publishes no other data.
  std::atomic<bool> worker_realtime{false};
  TaskQueue tasks;  // any thread posts and wakes; the worker runs and waits
  // Declared before the parts that record into it, so that it outlives them.
  Recorder recorder{config.device};  // any thread records; see Recorder for its control
  StatusCache status{recorder};
  CommandPath commands{tasks, running, recorder};
  // Any caller but the worker; its request log: the worker.
  ServiceRequests service_requests{config, tasks, commands, running, recorder};
  LinkEvents link_events;                                     // worker
  std::thread worker;                                         // connecting thread
  std::error_code last_connect_error;                         // connecting thread
  std::chrono::steady_clock::time_point next_open_attempt{};  // worker
};

}  // namespace tavrin::usb
