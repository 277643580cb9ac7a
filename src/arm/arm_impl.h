#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "arm/status_gaps.h"
#include "link/command_slot.h"
#include "link/frame_output.h"
#include "link/link_counters.h"
#include "link/protocol_link.h"
#include "link/task_queue.h"
#include "serial/serial_port.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {

// Threads: callers run connect and disconnect (one at a time, and never concurrently with
// destruction), post tasks, fill the command slot and read the status caches; the worker runs
// workerLoop, every task and the link, and with auto_reconnect also replaces the connection
// (link, port, output) after a loss; the serial port's I/O thread only pushes received bytes
// into the link's ring and reports the loss of the device. A streaming caller writes its frames
// itself unless the worker is writing. Four mutexes: output_mutex, which a caller only tries,
// may be held around command_mutex; task_mutex (inside tasks), command_mutex and status_mutex
// are never held together. Each member below says who may touch it.
class Arm::Impl {
 public:
  explicit Impl(Arm::Config config);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool connect();
  void disconnect();
  // Any thread.
  bool isConnected() const;
  // Any thread.
  bool realtimeActive() const {
    return io_realtime.load(std::memory_order_relaxed) &&
           worker_realtime.load(std::memory_order_relaxed);
  }
  // Connecting thread.
  std::error_code lastConnectError() const { return last_connect_error; }
  // Any thread.
  const Arm::Config& settings() const { return config; }
  // Any thread: connections opened so far, by connect and by reconnecting.
  uint64_t connectsMade() const { return connects.read(); }

  // Any thread, connected or not: queues a task for the worker and wakes it.
  void post(std::function<void()> task);

  using KeepWaiting = Arm::KeepWaiting;
  bool startSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {});
  bool stopSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {});
  bool setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                           std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {});
  MotorFeedbackArray getMotorFeedback(std::chrono::milliseconds timeout,
                                      const KeepWaiting& keep_waiting = {});
  bool homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {});
  bool clearFaults(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {});
  bool setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
               const KeepWaiting& keep_waiting = {});

  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  void sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask);
  void sendVelocityCommand(const float* dq, uint8_t enabled_mask);
  void sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                         uint8_t enabled_mask);
  void sendGripperCommand(float q, float dq, float tau, float kp, float kd, uint8_t control_mode);
  void emergencyStop();

  ArmStatus getArmStatus() const;
  GripperStatus getGripperStatus() const;

  // Any thread: reads the tallies, and the last status time under status_mutex.
  LinkStats linkStats() const;

  // Diagnostic: received chunks the links' rings had to drop (worker fell behind). Any thread.
  uint64_t receivedChunksDropped() const { return link_counters.ring.chunks_dropped.read(); }
  // Diagnostic: held set-points the device never took while it took nothing. Any thread.
  uint64_t setpointsDropped() const {
    return link_counters.output.setpoints_superseded.read() +
           link_counters.output.setpoints_stale.read();
  }

 private:
  void workerLoop();
  // Worker: whether anything besides queued tasks needs a cycle, a request that can go out
  // included; read under task_mutex.
  bool hasWork() const;
  // Opens the device and sets up a fresh link, port and output on it; on failure returns the
  // platform's error and changes nothing. Connecting thread before the worker starts, or the
  // worker when it reconnects.
  std::error_code openConnection();
  // Any thread: the I/O thread's real-time priority the config asks for, 0 for none.
  int realtimePriority() const;
  // Worker, after the device went away: closes it, fails the link's requests, drops the
  // streamed commands and schedules the first attempt to open it again.
  void dropLostDevice();
  // Worker, while the device is gone: fails requests, drops streamed commands, opens the
  // device again when an attempt is due, else sleeps until then or until there is work.
  void awaitDevice();
  // Worker: one attempt to open the device again; on success the emergency stop asked for
  // meanwhile, if any, is the first frame written.
  bool reopen();
  // Worker: forgets the pending joint and gripper commands; `keep_stop` asks for an emergency
  // stop as well (one the lost device may never have taken).
  void dropStreamedCommands(bool keep_stop);
  // Connecting thread or worker, like openConnection: the status handlers on the new link.
  void registerHandlers();
  // Caller thread: changes the slot under command_mutex and marks it pending; writes the pending
  // commands itself when connected and the worker is not writing, else wakes the worker.
  template <typename Change>
  void setPending(Change change);
  // Caller thread: stores one encoded joint command as the pending one.
  void setPendingCommand(CommandSlot::Kind kind, const uint8_t* payload);
  // The holder of output_mutex (the worker, or a streaming caller): takes the pending
  // streaming commands under command_mutex and writes them after, the emergency stop first,
  // then the gripper command, then the joint command.
  void sendPendingCommands();
  // Worker: registers one request, its payload being a fresh request id then `args`.
  void submitRequest(uint16_t command_id, const uint8_t* args, size_t args_len,
                     std::function<void(const uint8_t*, size_t)> on_response,
                     std::function<void(SessionError)> on_error);
  // Caller thread: one service request whose answer `judge` turns into true or false.
  bool requestOutcome(uint16_t command_id, const uint8_t* args, size_t args_len,
                      std::function<bool(const uint8_t*, size_t)> judge,
                      std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting);

  const Arm::Config config;  // any thread: never changes

  // What every link and output of this arm counts into, so that the totals outlive each
  // connection. Each tally names its one writer in LinkCounters; any thread reads.
  LinkCounters link_counters;
  Tally arm_status_received;  // worker
  Tally arm_status_gaps;      // worker
  // Connecting thread, or the worker when it reconnects; the worker's start and join order
  // the two.
  Tally connects;
  StatusGaps status_gaps;  // worker; restarted with each connection it opens

  // Changed by connect and disconnect while no worker runs, and by the worker itself when it
  // reconnects. The worker's start and join order the two owners' accesses. The I/O thread
  // never reads these members: its callbacks hold the ring it pushes into. Null link, output
  // and port while the worker waits for a lost device to come back.
  std::unique_ptr<ProtocolLink> link;  // connecting thread; worker while it runs
  // Whoever writes to the device holds output_mutex: the worker, only while it writes, and a
  // streaming caller that gets it at once, which saves the hand-over to the worker. Written
  // only under it, and read by the worker (their one writer while it runs) without it.
  std::mutex output_mutex;
  std::unique_ptr<FrameOutput> output;  // guarded by output_mutex
  std::optional<SerialPort> port;       // guarded by output_mutex
  std::thread worker;                   // connecting thread
  // Unwritten bytes of a frame the last connection left cut, padded out by the next connect.
  size_t cut_frame_rest = 0;                                  // connecting thread
  std::error_code last_connect_error;                         // connecting thread
  std::chrono::steady_clock::time_point next_open_attempt{};  // worker
  // Release store by connect/disconnect, acquire load by the worker: the worker only needs
  // to see the flag change, everything it uses was set up before the thread started.
  std::atomic<bool> running{false};
  // What isConnected reads instead of `port`, which another thread may be changing: set after
  // the port is open and cleared before it closes. Relaxed: it publishes no other data, and the
  // status it is combined with is read under status_mutex.
  std::atomic<bool> port_open{false};
  // Whether each thread got the real-time scheduling asked for: io_realtime set with each
  // opened port and cleared when it closes, worker_realtime set by the worker as it starts and
  // cleared by disconnect. Relaxed: reports that publish no other data.
  std::atomic<bool> io_realtime{false};
  std::atomic<bool> worker_realtime{false};

  TaskQueue tasks;  // any thread posts; the worker runs and waits (guarded by task_mutex)
  // Work flags the worker's wait checks, each set before TaskQueue::wake(), whose fence orders
  // it; relaxed, since the work itself is handed over under a mutex or by the ring's counts.
  std::atomic<bool> writable_ready{false};   // set by the I/O thread, cleared by the worker
  std::atomic<bool> command_pending{false};  // set and cleared under command_mutex
  // Set by the I/O thread on a failed read, or by the worker on a write that found the device
  // gone, and taken by the worker; only with auto_reconnect.
  std::atomic<bool> device_lost{false};

  std::mutex command_mutex;
  CommandSlot slot;  // guarded by command_mutex

  // The streaming counters and times belong to the thread that streams: the streaming calls
  // are made by one thread at a time and take no lock for them.
  uint16_t command_seq = 0;                                   // streaming caller
  std::chrono::steady_clock::time_point last_mit_time{};      // streaming caller
  uint16_t gripper_seq = 0;                                   // streaming caller
  std::chrono::steady_clock::time_point last_gripper_time{};  // streaming caller

  mutable std::mutex status_mutex;
  ArmStatus arm_status{};                                        // guarded by status_mutex
  GripperStatus gripper_status{};                                // guarded by status_mutex
  // The last ArmStatus of the current connection, which liveness reads, and of any connection,
  // which the link statistics report: a loss clears the first only.
  std::chrono::steady_clock::time_point last_arm_status_time{};  // guarded by status_mutex
  std::chrono::steady_clock::time_point last_arm_status_seen{};  // guarded by status_mutex
};

}  // namespace tavrin::usb
