#include "arm/service_requests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <iostream>

#include "arm/request_outcome.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "requests/saturating_time.h"

namespace tavrin::usb {
namespace {

// How often a waiting caller's KeepWaiting is asked: often enough that Ctrl-C feels immediate.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Waits for `future` until `deadline`, in slices between which `keep_waiting` may end the wait.
template <typename Result>
bool waitInSlices(std::future<Result>& future, std::chrono::steady_clock::time_point deadline,
                  const Arm::KeepWaiting& keep_waiting) {
  if (!keep_waiting) return future.wait_until(deadline) == std::future_status::ready;
  for (;;) {
    const auto slice_end = std::min(deadline, std::chrono::steady_clock::now() + kWaitSlice);
    if (future.wait_until(slice_end) == std::future_status::ready) return true;
    if (slice_end == deadline || !keep_waiting()) return false;
  }
}

}  // namespace

ServiceRequests::ServiceRequests(const Arm::Config& config, TaskQueue& worker,
                                 const CommandPath& commands, const std::atomic<bool>& running,
                                 RecordSink& recorder)
    : config(config), tasks(worker), commands(commands), running(running), recorder(recorder) {}

void ServiceRequests::attachTo(RequestTracker& tracker) {
  log.clear();
  tracker.reportAttemptsTo(
      [this](uint32_t request_id, uint8_t attempt, std::chrono::steady_clock::time_point now) {
        log.attempted(request_id, attempt, now);
      });
}

void ServiceRequests::submit(uint32_t request_id, uint16_t command_id, const uint8_t* args,
                             size_t args_len, RequestTracker::ResponseCallback on_response,
                             RequestTracker::ErrorCallback on_error,
                             std::shared_ptr<RequestClaim> claim) {
  RequestTracker& tracker = commands.connection()->link().requests();
  uint8_t payload[8];
  storeLe32(payload, request_id);
  std::memcpy(payload + 4, args, args_len);
  const auto now = std::chrono::steady_clock::now();
  log.submitted(request_id, command_id, now);
  tracker.submit(request_id, command_id, responseIdOf(command_id), payload, 4 + args_len,
                 std::move(on_response), std::move(on_error),
                 clockDuration(config.session_timeout_ms), static_cast<uint8_t>(config.max_retries),
                 now, std::move(claim));
}

ServiceRequests::Reply ServiceRequests::request(uint16_t command_id, const uint8_t* args,
                                                size_t args_len, std::chrono::milliseconds timeout,
                                                const KeepWaiting& keep_waiting, bool fail_fast,
                                                std::function<void(const Reply&)> on_reply) {
  // Only a caller that asked why may be told at once: the plain calls queue the request for
  // the next connection, as they always have.
  if (fail_fast && !running.load(std::memory_order_acquire)) {
    const RequestResult not_connected = unanswered(false);
    recorder.request(
        unsentRequestRecord(0, command_id, not_connected, std::chrono::steady_clock::now()));
    return {not_connected, {}, true};
  }
  std::array<uint8_t, 4> arg_copy{};  // every request takes at most two argument bytes
  std::memcpy(arg_copy.data(), args, args_len);
  // The task and its callbacks own the promise too, so an answer arriving after the caller
  // gave up lands harmlessly.
  auto promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = promise->get_future();
  // Withdrawn when the caller stops waiting, so that a request it was told had failed never goes
  // out later: not at the next connection, not as a resend.
  auto claim = std::make_shared<RequestClaim>();
  tasks.post(
      [this, command_id, arg_copy, args_len, promise, claim, on_reply = std::move(on_reply)] {
        // Every request's outcome goes to the recorder with the attempts the log counted.
        const auto settle = [this, command_id, promise, on_reply](uint32_t request_id,
                                                                  const Reply& reply) {
          recorder.request(
              log.settled(request_id, command_id, reply.result, std::chrono::steady_clock::now()));
          if (on_reply) on_reply(reply);
          promise->set_value(reply);
        };
        // No connection while a lost device is away: the request fails at once.
        if (!commands.connection()) {
          settle(0, {unanswered(false), {}, true});
          return;
        }
        // Withdrawn: its caller stopped waiting before the worker took it.
        if (claim->withdrawn()) {
          settle(0, {unanswered(true), {}, true});
          return;
        }
        const uint32_t request_id = commands.connection()->link().requests().takeRequestId();
        submit(
            request_id, command_id, arg_copy.data(), args_len,
            [settle, command_id, request_id](const uint8_t* payload, size_t len) {
              Reply reply{answeredWith(command_id, payload, len), {}, true};
              if (command_id == command::GetMotorFeedback && len >= 4 + sizeof reply.feedback) {
                std::memcpy(&reply.feedback, payload + 4, sizeof reply.feedback);
              }
              settle(request_id, reply);
            },
            [this, settle, request_id](SessionError) {
              // Failed by a disconnect or a lost device rather than by its own time-out.
              const bool gone = !running.load(std::memory_order_acquire) || !commands.connection();
              settle(request_id, {unanswered(!gone), {}, true});
            },
            claim);
      });
  const auto deadline = deadlineAfter(std::chrono::steady_clock::now(), clockDuration(timeout));
  if (waitInSlices(future, deadline, keep_waiting)) return future.get();
  claim->withdraw();
  // An answer that came between the end of the wait and the withdrawal still counts.
  if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return future.get();
  const bool connected = running.load(std::memory_order_acquire) && commands.deviceOpen();
  return {unanswered(connected), {}, false};
}

bool ServiceRequests::startSession(std::chrono::milliseconds timeout,
                                   const KeepWaiting& keep_waiting, RequestResult* result) {
  std::cerr << "[Arm] startSession: sending UsbSessionStart...\n";
  // A wait the caller ended is no time-out and is not logged as one.
  bool ended_by_caller = false;
  KeepWaiting watched;
  if (keep_waiting) {
    watched = [&] {
      ended_by_caller = !keep_waiting();
      return !ended_by_caller;
    };
  }
  const uint8_t arg = 0;
  const Reply reply = request(command::UsbSessionStart, &arg, 1, timeout, watched,
                              result != nullptr, [](const Reply& r) {
                                if (answered(r.result)) {
                                  std::cerr << "[Arm] startSession: response OK\n";
                                } else {
                                  std::cerr << "[Arm] startSession: error "
                                            << static_cast<int>(SessionError::Timeout) << "\n";
                                }
                              });
  if (!reply.settled && !ended_by_caller) {
    std::cerr << "[Arm] startSession: timeout after " << timeout.count() << "ms\n";
  }
  if (result) *result = reply.result;
  return answered(reply.result);
}

bool ServiceRequests::answeredRequest(uint16_t command_id, uint8_t arg,
                                      std::chrono::milliseconds timeout,
                                      const KeepWaiting& keep_waiting, RequestResult* result) {
  const Reply reply = request(command_id, &arg, 1, timeout, keep_waiting, result != nullptr);
  if (result) *result = reply.result;
  return answered(reply.result);
}

bool ServiceRequests::stopSession(std::chrono::milliseconds timeout,
                                  const KeepWaiting& keep_waiting, RequestResult* result) {
  return answeredRequest(command::UsbSessionStop, 0, timeout, keep_waiting, result);
}

bool ServiceRequests::homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting,
                              RequestResult* result) {
  return answeredRequest(command::HomeAll, 0, timeout, keep_waiting, result);
}

bool ServiceRequests::clearFaults(std::chrono::milliseconds timeout,
                                  const KeepWaiting& keep_waiting, RequestResult* result) {
  return answeredRequest(command::ClearFaults, 0, timeout, keep_waiting, result);
}

bool ServiceRequests::setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
                              const KeepWaiting& keep_waiting, RequestResult* result) {
  const Reply reply =
      request(command::SetZero, &joint_id, 1, timeout, keep_waiting, result != nullptr);
  if (result) *result = reply.result;
  return reply.result.ok();
}

bool ServiceRequests::setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                                          std::chrono::milliseconds timeout,
                                          const KeepWaiting& keep_waiting, RequestResult* result) {
  const uint8_t args[2] = {joint_id, static_cast<uint8_t>(mode)};
  const Reply reply = request(command::SetMotorControlMode, args, sizeof args, timeout,
                              keep_waiting, result != nullptr);
  if (result) *result = reply.result;
  return reply.result.ok();
}

MotorFeedbackArray ServiceRequests::getMotorFeedback(std::chrono::milliseconds timeout,
                                                     const KeepWaiting& keep_waiting,
                                                     RequestResult* result) {
  const uint8_t arg = 0;
  const Reply reply =
      request(command::GetMotorFeedback, &arg, 1, timeout, keep_waiting, result != nullptr);
  if (result) *result = reply.result;
  return reply.feedback;
}

}  // namespace tavrin::usb
