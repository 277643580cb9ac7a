/*
 * Checks how a request's end is classified and put into words. An answer's payload becomes a
 * result through answeredWith, a missing answer through unanswered, and failureOf turns a result
 * into a failure kind and a text. The tests are tables of cases run through these functions, with
 * no arm or device involved.
 */
#include "arm/request_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::usb {
namespace {

struct AnswerCase {
  const char* what;
  uint16_t command_id;
  std::vector<uint8_t> payload;  // request id (4 bytes), then the status byte where there is one
  RequestOutcome outcome;
  uint8_t status;
};

// The status is the fifth payload byte. A response too short to hold one counts as refused with
// status 0, so outcome and status have to be read together. For 0x6213 the fifth byte is data: the
// 9 there neither refuses the request nor shows up as status.
const AnswerCase kAnswerCases[] = {
    {"status 0 is success", 0x6201, {1, 0, 0, 0, 0}, RequestOutcome::Success, 0},
    {"a non-zero status is a refusal", 0x6201, {1, 0, 0, 0, 3}, RequestOutcome::Refused, 3},
    {"an unknown status is a refusal too",
     0x6201,
     {1, 0, 0, 0, 0xff},
     RequestOutcome::Refused,
     0xff},
    {"a response cut before its status is no success",
     0x6201,
     {1, 0, 0, 0},
     RequestOutcome::Refused,
     0},
    {"an empty response is no success", 0x6201, {}, RequestOutcome::Refused, 0},
    {"the motor feedback has no status byte", 0x6213, {1, 0, 0, 0, 9}, RequestOutcome::Success, 0},
};

TEST(RequestOutcomeTest, AnAnswersStatusByteDecidesBetweenSuccessAndRefusal) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.what);
    const RequestResult result = answeredWith(c.command_id, c.payload.data(), c.payload.size());
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status, c.status);
    // A refusal is an answer too, so this holds for every row, even the empty payload.
    EXPECT_TRUE(answered(result));
  }
}

// The argument of unanswered tells whether the device is there. Either way the result does not
// count as answered.
TEST(RequestOutcomeTest, NoAnswerIsATimeOutOnlyWhileTheDeviceIsThere) {
  EXPECT_EQ(unanswered(true).outcome, RequestOutcome::Timeout);
  EXPECT_EQ(unanswered(false).outcome, RequestOutcome::NotConnected);
  EXPECT_FALSE(answered(unanswered(true)));
  EXPECT_FALSE(answered(unanswered(false)));
  EXPECT_EQ(unanswered(true).status, 0);
}

struct ReportCase {
  const char* what;
  RequestResult result;
  RequestFailure failure;
  const char* text;
};

// Only statuses 2 and 3 have a failure kind of their own; other refusals share Refused and differ
// in the text. A status without a name is spelled out as its number, which is why 200 appears
// twice in its text. A success has no failure to report and reads as a time-out.
const ReportCase kReportCases[] = {
    {"time-out", {RequestOutcome::Timeout, 0}, RequestFailure::Timeout, "no answer in time"},
    {"not connected",
     {RequestOutcome::NotConnected, 0},
     RequestFailure::NotConnected,
     "the arm is not connected"},
    {"bad argument",
     {RequestOutcome::Refused, 1},
     RequestFailure::Refused,
     "refused by the controller: bad argument (status 1)"},
    {"no session",
     {RequestOutcome::Refused, 2},
     RequestFailure::NoSession,
     "refused by the controller: no session (status 2)"},
    {"emergency stop",
     {RequestOutcome::Refused, 3},
     RequestFailure::EmergencyStopActive,
     "refused by the controller: emergency stop active (status 3)"},
    {"not supported",
     {RequestOutcome::Refused, 4},
     RequestFailure::Refused,
     "refused by the controller: not supported (status 4)"},
    {"unknown status",
     {RequestOutcome::Refused, 200},
     RequestFailure::Refused,
     "refused by the controller: status 200 (status 200)"},
    {"a refusal without a status byte",
     {RequestOutcome::Refused, 0},
     RequestFailure::Refused,
     "refused by the controller: status 0 (status 0)"},
    {"success, asked anyway",
     {RequestOutcome::Success, 0},
     RequestFailure::Timeout,
     "no answer in time"},
};

TEST(RequestOutcomeTest, EachResultReadsAsOneKindOfFailureInItsOwnWords) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.what);
    const FailureReport report = failureOf(c.result);
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_EQ(report.text, c.text);
  }
}

}  // namespace
}  // namespace tavrin::usb
