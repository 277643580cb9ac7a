#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "arm/command_path.h"
#include "arm/request_log.h"
#include "link/task_queue.h"
#include "recording/record_sink.h"
#include "requests/request_claim.h"
#include "requests/request_tracker.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {

// The arm's service requests: a caller's request is queued for the worker, which submits it to
// the current connection's tracker; the caller waits for the reply or the end of its time-out,
// and every outcome goes to the recorder with the attempts the request log counted.
// Threads: any caller but the worker makes the requests; the worker runs the tasks and the
// tracker's callbacks (disconnect runs the tasks it left, with no worker running).
class ServiceRequests {
 public:
  using KeepWaiting = Arm::KeepWaiting;

  // `config`, `worker`, `commands`, `running` (whether a worker runs) and `recorder` are the
  // arm's, and outlive the requests.
  ServiceRequests(const Arm::Config& config, TaskQueue& worker, const CommandPath& commands,
                  const std::atomic<bool>& running, RecordSink& recorder);
  ServiceRequests(const ServiceRequests&) = delete;
  ServiceRequests& operator=(const ServiceRequests&) = delete;

  // Connecting thread before the worker starts, or the worker: a new connection's tracker,
  // whose attempts the log counts from now on; requests of the old one that never settled go.
  void attachTo(RequestTracker& tracker);

  // Any thread but the worker. With `result`, a caller also learns why one failed, and a request
  // made while the arm is not connected fails at once.
  bool startSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                    RequestResult* result = nullptr);
  bool stopSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                   RequestResult* result = nullptr);
  bool setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                           std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                           RequestResult* result = nullptr);
  MotorFeedbackArray getMotorFeedback(std::chrono::milliseconds timeout,
                                      const KeepWaiting& keep_waiting = {},
                                      RequestResult* result = nullptr);
  bool homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
               RequestResult* result = nullptr);
  bool clearFaults(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting = {},
                   RequestResult* result = nullptr);
  bool setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
               const KeepWaiting& keep_waiting = {}, RequestResult* result = nullptr);

 private:
  // What a request's caller gets back from the worker.
  struct Reply {
    RequestResult result;
    MotorFeedbackArray feedback{};  // the motor feedback's answer; zero otherwise
    bool settled = false;           // the worker answered before the caller's wait ended
  };

  // Worker, with a connection: registers one request, its payload being `request_id` (taken from
  // the connection's tracker) then `args`; its caller withdraws it through `claim`.
  void submit(uint32_t request_id, uint16_t command_id, const uint8_t* args, size_t args_len,
              RequestTracker::ResponseCallback on_response, RequestTracker::ErrorCallback on_error,
              std::shared_ptr<RequestClaim> claim);
  // Caller thread: queues one request for the worker and waits for its reply, or for the end
  // of `timeout`; a request still unsent when the wait ends is never sent, and none is resent
  // after it. `on_reply` runs as the reply is settled, even after the caller gave up.
  // `fail_fast`: an arm that is not connected replies at once.
  Reply request(uint16_t command_id, const uint8_t* args, size_t args_len,
                std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting, bool fail_fast,
                std::function<void(const Reply&)> on_reply = {});
  // Caller thread: a request whose answer is success whatever status it holds.
  bool answeredRequest(uint16_t command_id, uint8_t arg, std::chrono::milliseconds timeout,
                       const KeepWaiting& keep_waiting, RequestResult* result);

  const Arm::Config& config;         // any thread reads; never changes
  TaskQueue& tasks;                  // any thread posts; set once
  const CommandPath& commands;       // its connection: the worker; deviceOpen(): any thread
  const std::atomic<bool>& running;  // any thread reads; see Arm::Impl::running
  RecordSink& recorder;              // any thread records into it; set once
  // The worker; the connecting thread while no worker runs.
  RequestLog log;
};

}  // namespace tavrin::usb
