#include "recording/streamed_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/streaming_payloads.h"

namespace tavrin::usb {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Recorded {
  uint16_t command_id;
  Bytes payload;
  CommandFate fate;
  Clock::time_point now;
};

// Keeps the commands recorded into it; the other kinds of record are not this unit's.
class CommandSink final : public RecordSink {
 public:
  bool active() const override { return on; }
  void armStatus(const uint8_t*, Clock::time_point) override {}
  void gripperStatus(const uint8_t*, Clock::time_point) override {}
  void command(uint16_t command_id, const uint8_t* payload, size_t len, CommandFate fate,
               Clock::time_point now) override {
    commands.push_back({command_id, Bytes(payload, payload + len), fate, now});
  }
  void request(const RequestRecord&) override {}
  void event(EventKind, int64_t, Clock::time_point) override {}

  bool on = true;
  std::vector<Recorded> commands;
};

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::seconds(1000);

Bytes velocityPayload(float dq0, uint16_t seq) {
  const float dq[6] = {dq0, 0, 0, 0, 0, 0};
  Bytes payload(kVelocityCommandSize);
  encodeVelocityCommand(payload.data(), dq, 0x3F, seq);
  return payload;
}

class StreamedRecordsTest : public ::testing::Test {
 protected:
  StreamedTicket handOver(const Bytes& payload, uint16_t command_id = command::VelocityCommand) {
    return records.handOver(command_id, payload.data(), payload.size());
  }

  CommandSink sink;
  StreamedRecords records{sink};
};

struct FateCase {
  StreamedFate told;
  CommandFate recorded;
};

// Each command is recorded once, when the output tells its fate, with the payload it was handed
// over with (NaN and infinities untouched) and the time of the report.
TEST_F(StreamedRecordsTest, ACommandIsRecordedOnceWithItsFateAndPayload) {
  const FateCase kCases[] = {{StreamedFate::Written, CommandFate::Written},
                             {StreamedFate::Superseded, CommandFate::Superseded},
                             {StreamedFate::Dropped, CommandFate::Dropped}};
  const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  for (const FateCase& c : kCases) {
    for (const float value : kOdd) {
      SCOPED_TRACE(::testing::Message() << "fate " << static_cast<int>(c.told) << ", " << value);
      sink.commands.clear();
      const Bytes payload = velocityPayload(value, 9);
      const StreamedTicket ticket = handOver(payload);
      EXPECT_NE(ticket, 0u);
      EXPECT_TRUE(sink.commands.empty()) << "recorded before its fate was told";
      records.onStreamed(ticket, c.told, kT0);
      records.onStreamed(ticket, c.told, kT0);  // told again: already forgotten
      ASSERT_EQ(sink.commands.size(), 1u);
      EXPECT_EQ(sink.commands[0].command_id, command::VelocityCommand);
      EXPECT_EQ(sink.commands[0].payload, payload);
      EXPECT_EQ(sink.commands[0].fate, c.recorded);
      EXPECT_EQ(sink.commands[0].now, kT0);
      EXPECT_EQ(records.unsettled(), 0u);
    }
  }
}

// Commands unsettled at once are told apart by their tickets, whatever the order of the reports.
TEST_F(StreamedRecordsTest, EachReportRecordsTheCommandOfItsTicket) {
  const Bytes stop(kEmergencyStopSize, 0);
  const StreamedTicket first = handOver(velocityPayload(1, 1));
  const StreamedTicket second = handOver(stop, command::EmergencyStop);
  const StreamedTicket third = handOver(velocityPayload(3, 3));
  EXPECT_EQ(records.unsettled(), 3u);
  records.onStreamed(third, StreamedFate::Written, kT0);
  records.onStreamed(first, StreamedFate::Superseded, kT0);
  records.onStreamed(second, StreamedFate::Dropped, kT0);
  ASSERT_EQ(sink.commands.size(), 3u);
  EXPECT_EQ(sink.commands[0].payload, velocityPayload(3, 3));
  EXPECT_EQ(sink.commands[1].payload, velocityPayload(1, 1));
  EXPECT_EQ(sink.commands[1].fate, CommandFate::Superseded);
  EXPECT_EQ(sink.commands[2].command_id, command::EmergencyStop);
  EXPECT_EQ(sink.commands[2].payload, stop);
}

// A ticket of no one's (0), one never issued, or one forgotten records nothing; neither does a
// report while the sink keeps nothing, which still forgets the command.
TEST_F(StreamedRecordsTest, ReportsOfNoKeptCommandRecordNothing) {
  records.onStreamed(0, StreamedFate::Written, kT0);
  records.onStreamed(12345, StreamedFate::Written, kT0);
  const StreamedTicket forgotten = handOver(velocityPayload(1, 1));
  records.forgetAll();
  EXPECT_EQ(records.unsettled(), 0u);
  records.onStreamed(forgotten, StreamedFate::Written, kT0);
  EXPECT_TRUE(sink.commands.empty());

  sink.on = false;
  const StreamedTicket while_off = handOver(velocityPayload(2, 2));
  records.onStreamed(while_off, StreamedFate::Written, kT0);
  EXPECT_EQ(records.unsettled(), 0u);
  sink.on = true;
  records.onStreamed(while_off, StreamedFate::Written, kT0);
  EXPECT_TRUE(sink.commands.empty());
}

// Past its capacity the oldest unsettled command makes room; an empty payload and one longer
// than any message's are kept as far as a payload goes.
TEST_F(StreamedRecordsTest, TheOldestCommandMakesRoomAndAbsurdSizesAreCut) {
  std::vector<StreamedTicket> tickets;
  for (size_t i = 0; i <= StreamedRecords::kCapacity; ++i) {
    tickets.push_back(handOver(velocityPayload(static_cast<float>(i), static_cast<uint16_t>(i))));
  }
  EXPECT_EQ(records.unsettled(), StreamedRecords::kCapacity);
  for (const StreamedTicket ticket : tickets) {
    records.onStreamed(ticket, StreamedFate::Written, kT0);
  }
  ASSERT_EQ(sink.commands.size(), StreamedRecords::kCapacity);
  EXPECT_EQ(sink.commands[0].payload, velocityPayload(1, 1));  // the first one made room

  sink.commands.clear();
  const Bytes huge(kMaxPayload * 4, 0xAB);
  records.onStreamed(records.handOver(command::MitCommand, huge.data(), huge.size()),
                     StreamedFate::Written, kT0);
  records.onStreamed(records.handOver(command::EmergencyStop, nullptr, 0), StreamedFate::Written,
                     kT0);
  ASSERT_EQ(sink.commands.size(), 2u);
  EXPECT_EQ(sink.commands[0].payload, Bytes(kMaxPayload, 0xAB));
  EXPECT_TRUE(sink.commands[1].payload.empty());
}

}  // namespace
}  // namespace tavrin::usb
