#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/frame.h"
#include "protocol/frame_buffer.h"
#include "protocol/message_sink.h"
#include "sim/arm_model.h"
#include "sim/controller_requests.h"
#include "sim/fault_injector.h"
#include "sim/output_queue.h"
#include "sim/pty_device.h"
#include "sim/recent_answers.h"
#include "sim/sim_counters.h"
#include "sim/sim_options.h"

namespace tavrin::sim {

// The simulated controller board on a pseudo-terminal: streams status telemetry, takes the
// host's streaming commands, answers its requests and moves the simulated arm, with the
// faults its options ask for. While no host has the device open it sends nothing, so a host
// that opens it gets fresh telemetry only. run() does all of it on the calling thread (the sim
// thread) with one poll loop that sleeps until the next thing is due; everything but the
// members marked otherwise belongs to that thread.
class SimController final : private usb::MessageSink {
 public:
  // Called on the sim thread with every valid frame received and the time of the read that
  // completed it, for a tool that logs what arrived when.
  using FrameObserver = std::function<void(uint16_t command_id, const uint8_t* payload, size_t len,
                                           std::chrono::nanoseconds read_at)>;

  // Makes the pseudo-terminal and the link; throws std::system_error when it cannot.
  explicit SimController(SimOptions options, FrameObserver observer = {});
  ~SimController();
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  // Any thread: fixed at construction.
  const std::string& devicePath() const { return device_.path(); }
  uint64_t seed() const { return seed_; }
  const SimCounters& counters() const { return counters_; }

  // Runs until requestStop() or until `stop_fd` (ignored when negative) turns readable.
  // Throws std::system_error when the device fails.
  void run(int stop_fd = -1);

  // Any thread, and safe inside a signal handler: makes run() return soon.
  void requestStop();

  // Any thread: ArmStatus at `rate_hz` from `first` (the monotonic clock) on, in place of the
  // rate so far; 0 sends none from now on.
  void streamArmStatus(double rate_hz, std::chrono::nanoseconds first);

 private:
  struct DelayedFrame {
    std::chrono::nanoseconds due;
    uint16_t command_id;
    std::array<uint8_t, usb::kMaxPayload> payload;
    size_t len;
  };

  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override;
  void applyCommand(uint16_t command_id, const uint8_t* payload);
  void answerRequest(uint16_t command_id, uint32_t request_id, const uint8_t* payload);
  RecentAnswers::Answer carryOut(uint16_t command_id, uint32_t request_id, const uint8_t* payload);
  void queueAnswer(const RecentAnswers::Answer& answer);

  void takeArmStatusSchedule();
  void readDevice();
  bool hostHasDeviceOpen() const;
  void advanceModel();
  void sendTelemetry();
  void sendDueAnswers();
  void sendControllerRequests();
  bool send(uint16_t command_id, const uint8_t* payload, size_t len);
  std::chrono::nanoseconds nextDeadline() const;

  struct ArmStatusSchedule {
    std::chrono::nanoseconds period;  // 0: none
    std::chrono::nanoseconds first;
  };

  const SimOptions options_;  // any thread: immutable
  const uint64_t seed_;       // any thread: immutable
  PtyDevice device_;          // paths any thread (immutable); the descriptor: sim thread
  int wake_fd_ = -1;          // written by requestStop() on any thread, read by the sim thread
  SimCounters counters_;      // written by the sim thread, read by any (atomics)
  int schedule_fd_ = -1;      // written by streamArmStatus() on any thread, read by the sim thread
  std::mutex schedule_mutex_;
  std::optional<ArmStatusSchedule> new_schedule_;  // guarded by schedule_mutex_
  const FrameObserver observer_;                   // immutable; called on the sim thread

  ArmModel model_;                                 // sim thread
  usb::FrameBuffer frames_;                        // sim thread
  OutputQueue output_;                             // sim thread
  FaultInjector inbound_;                          // sim thread
  FaultInjector outbound_;                         // sim thread
  RecentAnswers answers_;                          // sim thread
  ControllerRequests controller_requests_;         // sim thread
  std::deque<DelayedFrame> delayed_;               // sim thread
  uint8_t tx_sequence_ = 0;                        // sim thread
  uint32_t status_seq_ = 0;                        // sim thread
  std::chrono::nanoseconds arm_status_period_{0};  // sim thread: 0 sends none
  bool line_full_ = false;  // sim thread: the last flush left bytes the host had not taken
  std::chrono::nanoseconds read_at_{0};              // sim thread: when the last read returned
  bool reading_ = true;                              // sim thread
  bool host_present_ = false;                        // sim thread: a host has the device open
  std::chrono::nanoseconds now_{0};                  // sim thread: time of the current loop pass
  std::chrono::nanoseconds model_time_{0};           // sim thread: how far the model has run
  std::chrono::nanoseconds next_arm_status_{0};      // sim thread
  std::chrono::nanoseconds next_gripper_status_{0};  // sim thread
  std::chrono::nanoseconds stop_reading_at_{0};      // sim thread
};

}  // namespace tavrin::sim
