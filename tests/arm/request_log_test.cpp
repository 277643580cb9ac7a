/*
 * Checks how a request's submission and attempts become one record when it settles. The tests pass
 * in every time point themselves, so the expected times are exact and nothing waits.
 */
#include "arm/request_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tavrin::usb {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct LogCase {
  const char* what;
  std::vector<int> attempt_ms;  // after the submission, one entry per attempt
  int expected_host_ms;         // the record's host time, after the submission
  uint8_t expected_attempts;
};

// The host time stays at the first send however many attempts follow: with sends at 5 and 300 ms
// the record says 5 ms and two attempts. Without a send it falls back to the submission.
const LogCase kLogCases[] = {
    {"never sent: the submission's time", {}, 0, 0},
    {"answered at once: its send", {5}, 5, 1},
    {"answered on its second attempt: the first send, two attempts", {5, 300}, 5, 2},
    {"answered on its third attempt", {5, 300, 600}, 5, 3},
};

TEST(RequestLogTest, ARecordHoldsTheFirstSendAndEveryAttempt) {
  const Clock::time_point t0 = Clock::now();
  for (const LogCase& c : kLogCases) {
    SCOPED_TRACE(c.what);
    RequestLog log;
    log.submitted(7, 0x6201, t0);
    uint8_t attempt = 0;
    // Attempts are numbered from 1, so the pre-increment passes 1 for the first entry.
    for (const int ms : c.attempt_ms) log.attempted(7, ++attempt, t0 + milliseconds(ms));
    const Clock::time_point answered = t0 + milliseconds(900);
    const RequestRecord record =
        log.settled(7, 0x6201, {.outcome = RequestOutcome::Success}, answered);
    EXPECT_EQ(record.host_ns, hostNs(t0 + milliseconds(c.expected_host_ms)));
    EXPECT_EQ(record.attempts, c.expected_attempts);
    EXPECT_EQ(record.answer_ns, hostNs(answered));
    EXPECT_EQ(record.request_id, 7u);
    EXPECT_EQ(record.type, 0x6201);
  }
}

TEST(RequestLogTest, ARequestTheLogDoesNotHoldSettlesAsNeverSent) {
  RequestLog log;
  const Clock::time_point t0 = Clock::now();
  log.submitted(1, 0x6201, t0);
  log.attempted(1, 1, t0);
  log.clear();  // a new connection
  // An attempt for a cleared id must not bring its entry back.
  log.attempted(1, 2, t0 + milliseconds(10));
  // With no entry left, the settling time, 20 ms, stands in as host time. The default result reads
  // as a time-out.
  const RequestRecord record = log.settled(1, 0x6201, {}, t0 + milliseconds(20));
  EXPECT_EQ(record.attempts, 0);
  EXPECT_EQ(record.host_ns, hostNs(t0 + milliseconds(20)));
  EXPECT_EQ(record.outcome, static_cast<uint8_t>(RequestOutcome::Timeout));
}

}  // namespace
}  // namespace tavrin::usb
