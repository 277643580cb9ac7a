#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "tavrin/usb/arm_status.h"
#include "tavrin/usb/gripper_status.h"
#include "tavrin/usb/link_stats.h"
#include "tavrin/usb/motor_control_mode.h"
#include "tavrin/usb/motor_feedback.h"
#include "tavrin/usb/recording_stats.h"
#include "tavrin/usb/request_result.h"
#include "tavrin/usb/session_error.h"
#include "tavrin/usb/status_sample.h"

namespace tavrin::usb {

// One robot arm behind a USB CDC serial device. Streaming commands return at once and may be
// called from one thread at a time; service requests block for at most their time-out and
// may be called from any thread except the arm's own worker. Nothing here throws on normal
// paths: failure is reported by value.
class Arm {
 public:
  struct Config {
    std::string device = "/dev/ttyACM0";
    int baud_rate = 115200;
    std::chrono::milliseconds session_timeout_ms{500};  // one attempt of a service request
    int max_retries = 3;                                // resends per service request
    // 0: the I/O thread and the worker run one step above normal priority. 1..99: they ask for
    // real-time (SCHED_FIFO) scheduling, the I/O thread at this priority and the worker one
    // below; where the process may not use it they stay as with 0 (see realtimeActive()).
    int realtime_priority = 0;
    // When the device goes away, close it and open `device` again every 200 ms until it is
    // back. Streamed commands and requests of the lost connection are dropped (requests fail
    // at once); an emergency stop asked for meanwhile is the first frame on the new one. No
    // session is started: a restarted controller has none, and the caller decides.
    bool auto_reconnect = false;
    // connect() takes the device to this arm alone with an advisory lock (flock, as serial
    // tools do), released at disconnect: a second program's connect then fails with
    // std::errc::device_or_resource_busy instead of splitting the telemetry and the answers
    // with this one (deviceHolder() names the holder). false opens it beside whoever holds it,
    // for a reader that must share, and leaves it unlocked. A Windows COM port is the opener's
    // alone either way.
    bool exclusive = true;
  };

  // Asked about every 50 ms while a service request waits: false ends the wait at once, as its
  // time-out would: a request not yet sent is then never sent, and none is sent again. Runs on
  // the waiting thread. A Python binding
  // uses it to let Ctrl-C end a wait; a C++ program can end waits on its own shutdown.
  using KeepWaiting = std::function<bool()>;

  explicit Arm(Config config);
  ~Arm();
  Arm(const Arm&) = delete;
  Arm& operator=(const Arm&) = delete;

  // Opens the device and starts background communication; true also when already connected.
  bool connect();
  // Also ends reconnecting at once. Requests the worker has not taken yet fail at once.
  void disconnect();
  // Why the last connect() failed: the platform's error for the device; cleared by one that
  // succeeds. Call it from the thread that connects.
  std::error_code lastConnectError() const;
  // The configuration the arm was made with.
  const Config& config() const;
  // True while the device is open and an ArmStatus arrived less than a second ago, and none
  // of its reads or writes has found it gone since.
  bool isConnected() const;
  // True while connected with both threads under the real-time scheduling the config asked for.
  bool realtimeActive() const;

  // Service requests. Each waits at most `timeout` and returns false (an all-zero record) when
  // it failed. Give `result` to learn why: success, time-out, not connected, or refused with
  // the controller's status. With `result`, a request made while the arm is not connected fails
  // at once; without, it waits for a connection, and goes out only if one comes in time. A
  // request whose caller stopped waiting is never sent afterwards, nor sent again.
  bool startSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                    RequestResult* result = nullptr);
  bool stopSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                   RequestResult* result = nullptr);
  bool setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                           std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                           RequestResult* result = nullptr);
  // All zero when no answer came in time.
  MotorFeedbackArray getMotorFeedback(std::chrono::milliseconds timeout,
                                      const KeepWaiting& keep_waiting = {},
                                      RequestResult* result = nullptr);
  // These two succeed when answered, whatever status the answer holds; `result` tells it.
  bool homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
               RequestResult* result = nullptr);
  bool clearFaults(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                   RequestResult* result = nullptr);
  // joint_id 0..5 selects a joint, 6 the gripper.
  bool setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
               const KeepWaiting& keep_waiting = {}, RequestResult* result = nullptr);

  // The streaming calls never wait. Each writes its frame at once, unless the device is full,
  // disconnected or being written by the worker: the frame then waits, and a later one of the
  // same kind replaces it (a waiting emergency stop goes out first). A set-point or gripper
  // command not written within 50 ms of the call is dropped, never sent: one made while
  // disconnected does not go out at the next connect.
  //
  // Joint arrays point to six floats, joint 0 first. control_mode: bits 1..0 type (0 hold,
  // 1 MIT, 3 torque), bit 2 gravity compensation. tau is added on top of the controller's
  // own gravity compensation.
  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  // enabled_mask: bit i selects joint i; the joints must already be in the matching mode.
  void sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask);
  void sendVelocityCommand(const float* dq, uint8_t enabled_mask);
  // q in rad, dq_limit in rad/s (0..100), current_limit_norm a fraction (0..1).
  void sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                         uint8_t enabled_mask);
  // No gravity compensation for the gripper: pure MIT torque.
  void sendGripperCommand(float q, float dq, float tau, float kp, float kd, uint8_t control_mode);
  void emergencyStop();

  ArmStatus getArmStatus() const;
  GripperStatus getGripperStatus() const;
  // The latest ArmStatus with its number and arrival time; number 0 before any arrived.
  ArmStatusSample getArmStatusSample() const;
  // Waits, without polling, until an ArmStatus numbered above `after` has arrived, the deadline
  // passes or the arm is disconnected (returns at once when it is not connected). While the
  // device is lost it returns DeviceLost, at once or, with WhileLost::Wait, at the deadline
  // unless the device is back and has sent a status first; a loss wakes every waiter. `sample`
  // gets the latest status in every case. Any thread, any number of waiters.
  StatusWait waitForArmStatus(uint64_t after, std::chrono::steady_clock::time_point deadline,
                              ArmStatusSample& sample, WhileLost while_lost = WhileLost::End) const;

  // Any thread, connected or not; never waits for the worker.
  LinkStats linkStats() const;

  // The flight recorder: every ArmStatus and GripperStatus received, every streamed command
  // with its fate (written, superseded or dropped), every service request with its attempts
  // and answer, and the link's events, each with its CLOCK_MONOTONIC time, go through a bounded
  // buffer to a writer thread of its own. Nothing waits for it: what does not fit is dropped
  // and counted. Connected or not, from any thread; the control calls wait for one another.
  //
  // Starts writing a recording to `path` (created or truncated); an error, with nothing
  // started, when it cannot be opened. Already recording: the old file is closed first.
  std::error_code startRecording(const std::string& path);
  // Writes out what is buffered and closes the file; nothing when not recording.
  void stopRecording();
  // Keeps the last `window` of records in memory (the recording file's records, whether or not
  // one is written), to be written out by dumpBlackBox; a running one starts afresh.
  std::error_code startBlackBox(std::chrono::milliseconds window);
  void stopBlackBox();
  // Writes the black box's records, up to this moment, to `path` in the recording format.
  std::error_code dumpBlackBox(const std::string& path);
  // Any thread.
  RecordingStats recordingStats() const;

 private:
  class Impl;                  // defined in the library's sources
  friend struct ArmInternals;  // the library's own tests reach Impl through it
  std::unique_ptr<Impl> impl;
};

}  // namespace tavrin::usb
