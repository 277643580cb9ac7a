/*
 * Sorts the ways a request can end into a RequestResult, and turns a result into a failure kind
 * with its text. answeredWith() and unanswered() make the result; failureOf() later explains it,
 * looking up refusals by the status byte the result carries.
 */
#include "arm/request_outcome.h"

#include "protocol/catalogue.h"

namespace tavrin::usb {
namespace {

struct Refusal {
  RefusalStatus status;
  RequestFailure failure;
  const char* reason;
};

// Refusals without a kind of their own share Refused and differ in their text alone; a status not
// listed here gets that kind too.
constexpr Refusal kRefusals[] = {
    {RefusalStatus::BadArgument, RequestFailure::Refused, "bad argument"},
    {RefusalStatus::NoSession, RequestFailure::NoSession, "no session"},
    {RefusalStatus::EmergencyStopActive, RequestFailure::EmergencyStopActive,
     "emergency stop active"},
    {RefusalStatus::NotSupported, RequestFailure::Refused, "not supported"},
};

FailureReport refusalOf(uint8_t status) {
  const std::string code = "(status " + std::to_string(status) + ")";
  for (const Refusal& r : kRefusals) {
    if (static_cast<uint8_t>(r.status) == status) {
      return {r.failure, "refused by the controller: " + std::string(r.reason) + " " + code};
    }
  }
  return {RequestFailure::Refused,
          "refused by the controller: status " + std::to_string(status) + " " + code};
}

}  // namespace

RequestResult answeredWith(uint16_t command_id, const uint8_t* payload, size_t len) {
  // Has to come before the status check: this answer holds feedback data from offset 4, and a
  // nonzero byte there would read as a refusal.
  if (command_id == command::GetMotorFeedback) return {RequestOutcome::Success, 0};
  // The catalogue's lengths leave no response without it; one would not count as success.
  if (len < 5) return {RequestOutcome::Refused, 0};
  if (payload[4] == 0) return {RequestOutcome::Success, 0};
  // The status is kept for failureOf(): a 2 at offset 4 gives Refused with status 2, which
  // refusalOf() then looks up.
  return {RequestOutcome::Refused, payload[4]};
}

RequestResult unanswered(bool connected) {
  return {connected ? RequestOutcome::Timeout : RequestOutcome::NotConnected, 0};
}

bool answered(const RequestResult& result) {
  return result.outcome == RequestOutcome::Success || result.outcome == RequestOutcome::Refused;
}

FailureReport failureOf(const RequestResult& result) {
  // Timeout and Success leave the switch for the shared return below.
  switch (result.outcome) {
    case RequestOutcome::NotConnected:
      return {RequestFailure::NotConnected, "the arm is not connected"};
    case RequestOutcome::Refused:
      return refusalOf(result.status);
    case RequestOutcome::Timeout:
    case RequestOutcome::Success:
      break;
  }
  return {RequestFailure::Timeout, "no answer in time"};
}

}  // namespace tavrin::usb
