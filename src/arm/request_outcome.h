#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavrin/usb/request_result.h"

namespace tavrin::usb {

// How a service request ended is decided here alone: the RequestResult a C++ caller gets, and
// the kind and words of the failure a binding raises for it, so the two never disagree.

// The result of a request answered with `payload`: its status byte (offset 4) decides between
// success and refusal; a response without one (the motor feedback) is success.
RequestResult answeredWith(uint16_t command_id, const uint8_t* payload, size_t len);
// The result of a request that got no answer: a time-out while the arm still had its device,
// not connected otherwise.
RequestResult unanswered(bool connected);
// Whether a request was answered at all, which is success for the requests whose status byte
// the plain calls do not examine.
bool answered(const RequestResult& result);

// The failures a caller can tell apart: the refusals users act on have kinds of their own.
enum class RequestFailure : uint8_t {
  Timeout,
  NotConnected,
  Refused,
  NoSession,
  EmergencyStopActive,
};

struct FailureReport {
  RequestFailure failure = RequestFailure::Timeout;
  std::string text;  // what went wrong, e.g. "refused by the controller: no session (status 2)"
};

// `result` as a failure. A success is no failure; asked anyway, it reads as no answer.
FailureReport failureOf(const RequestResult& result);

}  // namespace tavrin::usb
