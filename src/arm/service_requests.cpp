#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>

#include "arm/arm_impl.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "requests/saturating_time.h"

namespace tavrin::usb {
namespace {

template <typename Result>
using SharedPromise = std::shared_ptr<std::promise<Result>>;

// Requests whose answer is success whatever it holds.
bool answeredIsSuccess(const uint8_t*, size_t) {
  return true;
}

// Requests whose answer carries a status byte, 0 meaning success.
bool statusByteIsZero(const uint8_t* payload, size_t len) {
  return len >= 5 && payload[4] == 0;
}

auto failWith(const SharedPromise<bool>& promise) {
  return [promise](SessionError) { promise->set_value(false); };
}

}  // namespace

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

// The caller queues `submit` for the worker and waits; the task and its callbacks own the
// promise too, so an answer arriving after the caller gave up lands harmlessly.
template <typename Result>
std::optional<Result> awaitOnWorker(TaskQueue& worker, std::chrono::milliseconds timeout,
                                    const Arm::KeepWaiting& keep_waiting,
                                    std::function<void(const SharedPromise<Result>&)> submit) {
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  worker.post([submit = std::move(submit), promise] { submit(promise); });
  const auto deadline = deadlineAfter(std::chrono::steady_clock::now(), clockDuration(timeout));
  if (!waitInSlices(future, deadline, keep_waiting)) return std::nullopt;
  return future.get();
}

void Arm::Impl::submitRequest(uint16_t command_id, const uint8_t* args, size_t args_len,
                              std::function<void(const uint8_t*, size_t)> on_response,
                              std::function<void(SessionError)> on_error) {
  // No connection while a lost device is away: the request fails at once, as on a time-out.
  Connection* connection = commands.connection();
  if (!connection) {
    on_error(SessionError::Timeout);
    return;
  }
  RequestTracker& tracker = connection->link().requests();
  const uint32_t request_id = tracker.takeRequestId();
  uint8_t payload[8];
  storeLe32(payload, request_id);
  std::memcpy(payload + 4, args, args_len);
  tracker.submit(request_id, command_id, responseIdOf(command_id), payload, 4 + args_len,
                 std::move(on_response), std::move(on_error),
                 clockDuration(config.session_timeout_ms), static_cast<uint8_t>(config.max_retries),
                 std::chrono::steady_clock::now());
}

bool Arm::Impl::startSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting) {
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
  const auto result = awaitOnWorker<bool>(tasks, timeout, watched, [this](const auto& promise) {
    const uint8_t arg = 0;
    submitRequest(
        command::UsbSessionStart, &arg, 1,
        [promise](const uint8_t*, size_t) {
          std::cerr << "[Arm] startSession: response OK\n";
          promise->set_value(true);
        },
        [promise](SessionError error) {
          std::cerr << "[Arm] startSession: error " << static_cast<int>(error) << "\n";
          promise->set_value(false);
        });
  });
  if (!result) {
    if (!ended_by_caller) {
      std::cerr << "[Arm] startSession: timeout after " << timeout.count() << "ms\n";
    }
    return false;
  }
  return *result;
}

bool Arm::Impl::requestOutcome(uint16_t command_id, const uint8_t* args, size_t args_len,
                               std::function<bool(const uint8_t*, size_t)> judge,
                               std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting) {
  std::array<uint8_t, 4> arg_copy{};  // every request takes at most two argument bytes
  std::memcpy(arg_copy.data(), args, args_len);
  return awaitOnWorker<bool>(
             tasks, timeout, keep_waiting,
             [this, command_id, arg_copy, args_len, judge = std::move(judge)](const auto& promise) {
               submitRequest(
                   command_id, arg_copy.data(), args_len,
                   [promise, judge](const uint8_t* payload, size_t len) {
                     promise->set_value(judge(payload, len));
                   },
                   failWith(promise));
             })
      .value_or(false);
}

bool Arm::Impl::stopSession(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting) {
  const uint8_t arg = 0;
  return requestOutcome(command::UsbSessionStop, &arg, 1, answeredIsSuccess, timeout, keep_waiting);
}

bool Arm::Impl::homeAll(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting) {
  const uint8_t arg = 0;
  return requestOutcome(command::HomeAll, &arg, 1, answeredIsSuccess, timeout, keep_waiting);
}

bool Arm::Impl::clearFaults(std::chrono::milliseconds timeout, const KeepWaiting& keep_waiting) {
  const uint8_t arg = 0;
  return requestOutcome(command::ClearFaults, &arg, 1, answeredIsSuccess, timeout, keep_waiting);
}

bool Arm::Impl::setZero(uint8_t joint_id, std::chrono::milliseconds timeout,
                        const KeepWaiting& keep_waiting) {
  return requestOutcome(command::SetZero, &joint_id, 1, statusByteIsZero, timeout, keep_waiting);
}

bool Arm::Impl::setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                                    std::chrono::milliseconds timeout,
                                    const KeepWaiting& keep_waiting) {
  const uint8_t args[2] = {joint_id, static_cast<uint8_t>(mode)};
  return requestOutcome(command::SetMotorControlMode, args, sizeof args, statusByteIsZero, timeout,
                        keep_waiting);
}

MotorFeedbackArray Arm::Impl::getMotorFeedback(std::chrono::milliseconds timeout,
                                               const KeepWaiting& keep_waiting) {
  return awaitOnWorker<MotorFeedbackArray>(
             tasks, timeout, keep_waiting,
             [this](const auto& promise) {
               const uint8_t arg = 0;
               submitRequest(
                   command::GetMotorFeedback, &arg, 1,
                   [promise](const uint8_t* payload, size_t len) {
                     MotorFeedbackArray feedback{};
                     if (len >= 4 + sizeof feedback) {
                       std::memcpy(&feedback, payload + 4, sizeof feedback);
                     }
                     promise->set_value(feedback);
                   },
                   [promise](SessionError) { promise->set_value(MotorFeedbackArray{}); });
             })
      .value_or(MotorFeedbackArray{});
}

}  // namespace tavrin::usb
