/*
 * Follows a request by its id from submission, through its send attempts, to a finished record. An
 * entry lasts from submitted() to settled(), which builds on the record for an unsent request and
 * corrects it from the entry.
 */
#include "arm/request_log.h"

namespace tavrin::usb {

RequestRecord unsentRequestRecord(uint32_t request_id, uint16_t command_id,
                                  const RequestResult& result,
                                  std::chrono::steady_clock::time_point now) {
  RequestRecord record{};
  record.answer_ns = hostNs(now);
  record.host_ns = record.answer_ns;
  record.type = command_id;
  record.outcome = static_cast<uint8_t>(result.outcome);
  record.status = result.status;
  record.request_id = request_id;
  return record;
}

void RequestLog::submitted(uint32_t request_id, uint16_t command_id, Clock::time_point now) {
  under_way[request_id] = {.command_id = command_id, .submitted_ns = hostNs(now)};
}

void RequestLog::attempted(uint32_t request_id, uint8_t attempt, Clock::time_point now) {
  const auto it = under_way.find(request_id);
  if (it == under_way.end()) return;
  // Must come before attempts is overwritten: a count still at 0 marks the first send, and resends
  // keep that time.
  if (it->second.attempts == 0) it->second.first_sent_ns = hostNs(now);
  it->second.attempts = attempt;
}

RequestRecord RequestLog::settled(uint32_t request_id, uint16_t command_id,
                                  const RequestResult& result, Clock::time_point now) {
  RequestRecord record = unsentRequestRecord(request_id, command_id, result, now);
  const auto it = under_way.find(request_id);
  if (it == under_way.end()) return record;
  // Submitted at 100, first sent at 150 and settled at 900 gives host_ns 150 and answer_ns 900;
  // never sent, host_ns is 100.
  record.host_ns = it->second.attempts > 0 ? it->second.first_sent_ns : it->second.submitted_ns;
  record.attempts = it->second.attempts;
  under_way.erase(it);
  return record;
}

}  // namespace tavrin::usb
