#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "link/command_slot.h"
#include "link/protocol_link.h"
#include "link/task_queue.h"
#include "serial/serial_port.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {

// Threads: callers (any thread) run connect/disconnect (never concurrently with each other),
// post tasks, fill the command slot and read the status caches; the worker runs workerLoop,
// every task and the link; the serial port's I/O thread only pushes into the link's ring.
// Three mutexes, never held together: task_mutex (inside tasks), command_mutex and
// status_mutex, each named next to what it guards.
class Arm::Impl {
 public:
  explicit Impl(Arm::Config config);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool connect();
  void disconnect();
  bool isConnected() const;

  // Any thread, connected or not: queues a task for the worker and wakes it.
  void post(std::function<void()> task);

  bool startSession(std::chrono::milliseconds timeout);
  bool stopSession(std::chrono::milliseconds timeout);
  bool setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                           std::chrono::milliseconds timeout);
  MotorFeedbackArray getMotorFeedback(std::chrono::milliseconds timeout);
  bool homeAll(std::chrono::milliseconds timeout);
  bool clearFaults(std::chrono::milliseconds timeout);
  bool setZero(uint8_t joint_id, std::chrono::milliseconds timeout);

  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  void sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask);
  void sendVelocityCommand(const float* dq, uint8_t enabled_mask);
  void sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                         uint8_t enabled_mask);
  void sendGripperCommand(float q, float dq, float tau, float kp, float kd,
                          uint8_t control_mode);
  void emergencyStop();

  ArmStatus getArmStatus() const;
  GripperStatus getGripperStatus() const;

  // Diagnostic: received chunks the current link's ring had to drop (worker fell behind).
  uint64_t receivedChunksDropped() const { return link ? link->receiveRing().droppedChunks() : 0; }

 private:
  void workerLoop();
  void register_handlers();
  // Worker: frames and writes the pending streaming command under command_mutex.
  void sendPendingCommand();
  // Worker: writes a frame straight to the port, if open; a failed write is dropped.
  void writeDirect(const uint8_t* frame, size_t len);
  // Worker: registers one request, its payload being a fresh request id then `args`.
  void submitRequest(uint16_t command_id, const uint8_t* args, size_t args_len,
                     std::function<void(const uint8_t*, size_t)> on_response,
                     std::function<void(SessionError)> on_error);

  const Arm::Config config;
  std::unique_ptr<ProtocolLink> link;  // replaced only by connect while no worker runs
  std::optional<SerialPort> port;      // engaged and released only while no worker runs
  std::thread worker;
  // Release store by connect/disconnect, acquire load by the worker: the worker only needs
  // to see the flag change, everything it uses was set up before the thread started.
  std::atomic<bool> running{false};
  TaskQueue tasks;  // task_mutex, task_queue and task_cv

  std::mutex command_mutex;
  CommandSlot slot;  // guarded by command_mutex

  mutable std::mutex status_mutex;
  ArmStatus arm_status{};                         // guarded by status_mutex
  std::chrono::steady_clock::time_point last_arm_status_time{};  // guarded by status_mutex
  // Streaming counters and times: the calling thread's, one streaming caller at a time.
  uint16_t command_seq = 0;
  std::chrono::steady_clock::time_point last_mit_time{};
  GripperStatus gripper_status{};  // guarded by status_mutex
  uint16_t gripper_seq = 0;
  std::chrono::steady_clock::time_point last_gripper_time{};
};

}  // namespace tavrin::usb
