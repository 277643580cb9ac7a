#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/streaming_payloads.h"
#include "recording/record_layouts.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/recording_reader.h"

namespace tavrin::usb {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kStatus = static_cast<uint8_t>(RecordKind::ArmStatus);
constexpr uint8_t kCommand = static_cast<uint8_t>(RecordKind::Command);
constexpr uint8_t kEvent = static_cast<uint8_t>(RecordKind::Event);

// An ArmStatus payload with `seq`.
std::vector<uint8_t> statusPayload(uint32_t seq) {
  ArmStatus status{};
  status.seq = seq;
  status.q[0] = static_cast<float>(seq);
  std::vector<uint8_t> bytes(sizeof status);
  std::memcpy(bytes.data(), &status, sizeof status);
  return bytes;
}

class RecorderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) {
    made.push_back((std::filesystem::temp_directory_path() /
                    ("recorder_test_" + std::to_string(::getpid()) + "_" + name + ".tvr"))
                       .string());
    return made.back();
  }
  void TearDown() override {
    for (const auto& p : made) std::filesystem::remove(p);
  }
  std::vector<std::string> made;
  Recorder recorder{"/dev/ttyTEST"};
};

TEST_F(RecorderTest, RecordsEachKindWithItsFieldsAndTheSchemaNamesThem) {
  const std::string file = path("kinds");
  ASSERT_FALSE(recorder.startRecording(file));
  EXPECT_TRUE(recorder.active());
  const auto now = Clock::now();
  const auto status = statusPayload(7);
  recorder.armStatus(status.data(), now);
  const float q[6] = {0.5f, 0, 0, 0, 0, 0}, zeros[6] = {};
  uint8_t mit[kMitCommandSize];
  encodeMitCommand(mit, q, zeros, zeros, zeros, zeros, 2000, 33, 5);
  recorder.command(command::MitCommand, mit, sizeof mit, CommandFate::Dropped, now);
  recorder.event(EventKind::CrcError, 3, now);
  recorder.stopRecording();
  EXPECT_FALSE(recorder.active());

  const auto contents = testing::readRecording(file);
  ASSERT_TRUE(contents.header_complete);
  EXPECT_NE(contents.schema.find(R"("device": "/dev/ttyTEST")"), std::string::npos);
  EXPECT_NE(contents.schema.find(R"("arm_status": {"id": 1, "itemsize": 128)"), std::string::npos);
  const auto statuses = contents.as<ArmStatusRecord>(kStatus);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].host_ns, hostNs(now));
  EXPECT_EQ(statuses[0].status.seq, 7u);
  const auto commands = contents.as<CommandRecord>(kCommand);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].type, static_cast<uint8_t>(CommandType::Mit));
  EXPECT_EQ(commands[0].fate, static_cast<uint8_t>(CommandFate::Dropped));
  EXPECT_EQ(commands[0].seq, 33);
  EXPECT_EQ(commands[0].dt_us, 2000u);
  EXPECT_EQ(commands[0].control_mode, 5);
  EXPECT_EQ(commands[0].q[0], 0.5f);
  const auto events = contents.as<EventRecord>(kEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, 3);
  const RecordingStats stats = recorder.stats();
  EXPECT_EQ(stats.records_written, 3u);
  EXPECT_EQ(stats.bytes_written, std::filesystem::file_size(file));
}

TEST_F(RecorderTest, NothingIsKeptWhileOffAndAPathThatCannotBeOpenedStartsNothing) {
  const auto status = statusPayload(1);
  recorder.armStatus(status.data(), Clock::now());  // off: dropped uncounted
  EXPECT_EQ(recorder.startRecording("/nonexistent-dir/x.tvr"),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(recorder.active());
  EXPECT_FALSE(recorder.stats().recording);
  EXPECT_EQ(recorder.stats().last_error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(recorder.dumpBlackBox(path("no_box")), std::errc::operation_not_permitted);

  const std::string file = path("after");
  ASSERT_FALSE(recorder.startRecording(file));
  EXPECT_FALSE(recorder.stats().last_error);
  recorder.stopRecording();
  const auto contents = testing::readRecording(file);
  EXPECT_TRUE(contents.header_complete);
  EXPECT_EQ(contents.count(kStatus), 0u);
  EXPECT_EQ(recorder.stats().records_dropped, 0u);
}

// The file system refuses the recording's writes past a size ("File too large"): the error is
// reported and stays until that recording is stopped, whatever succeeds meanwhile; the
// recording reports itself off; the records the file holds count as written, all others as
// dropped.
TEST_F(RecorderTest, AFileWriteFailureIsKeptUntilItsRecordingStops) {
  const std::string file = path("too_large");
  ASSERT_FALSE(recorder.startRecording(file));
  uint64_t pushed = 0;
  const auto pushStatuses = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++pushed) {
      const auto status = statusPayload(static_cast<uint32_t>(pushed));
      recorder.armStatus(status.data(), Clock::now());
    }
  };
  {
    // Room for a block of a few records and part of the next.
    testing::FileSizeLimit limit(std::filesystem::file_size(file) + 8 +
                                 3 * sizeof(ArmStatusRecord) + 64);
    ASSERT_TRUE(limit.set());
    pushStatuses(40);
    ASSERT_TRUE(testing::eventually([&] { return recorder.stats().last_error; }));
    EXPECT_EQ(recorder.stats().last_error, std::errc::file_too_large);
    EXPECT_FALSE(recorder.stats().recording);

    ASSERT_FALSE(recorder.startBlackBox(1s));
    EXPECT_EQ(recorder.stats().last_error, std::errc::file_too_large);
    pushStatuses(10);
    // Until the writer took them in, after which it would have said so again if at all.
    ASSERT_TRUE(testing::eventually([&] { return recorder.stats().black_box_records >= 10; }));
    EXPECT_EQ(recorder.stats().last_error, std::errc::file_too_large);
    EXPECT_FALSE(recorder.stats().recording);
    recorder.stopRecording();
  }
  RecordingStats stats = recorder.stats();
  EXPECT_EQ(stats.last_error, std::errc::file_too_large);
  EXPECT_EQ(stats.records_written, testing::readRecording(file).count(kStatus));
  EXPECT_EQ(stats.records_written + stats.records_dropped, pushed);
  EXPECT_EQ(stats.bytes_written, std::filesystem::file_size(file));

  ASSERT_FALSE(recorder.startRecording(path("after_too_large")));
  stats = recorder.stats();
  EXPECT_FALSE(stats.last_error);
  EXPECT_TRUE(stats.recording);
  recorder.stopRecording();
  recorder.stopBlackBox();
}

// Producers on two threads never stop while recordings start and stop and the black box comes
// and goes: every file reads back whole, holds records of its own run only (seq values only
// grow within a producer), and the counts add up to what the recorder says it wrote.
TEST_F(RecorderTest, RecordingsStartAndStopWhileProducersRun) {
  std::atomic<bool> producing{true};
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 2; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t seq = 0; producing.load(std::memory_order_relaxed); ++seq) {
        const auto status = statusPayload(seq * 2 + p);
        recorder.armStatus(status.data(), Clock::now());
        recorder.event(EventKind::Resend, p, Clock::now());
        if (seq % 64 == 0) std::this_thread::sleep_for(100us);
      }
    });
  }
  std::vector<std::string> files;
  for (int round = 0; round < 6; ++round) {
    files.push_back(path("round" + std::to_string(round)));
    const uint64_t written = recorder.stats().records_written;
    ASSERT_FALSE(recorder.startRecording(files.back()));
    if (round % 2 == 0) {
      ASSERT_FALSE(recorder.startBlackBox(200ms));
    }
    // Until this file has records, however long a busy machine keeps the producers waiting.
    EXPECT_TRUE(
        testing::eventually([&] { return recorder.stats().records_written > written + 100; }));
    if (round % 3 == 0) {
      ASSERT_FALSE(recorder.dumpBlackBox(path("dump" + std::to_string(round))));
    }
    recorder.stopRecording();
    if (round % 2 == 1) recorder.stopBlackBox();
  }
  producing.store(false);
  for (auto& producer : producers) producer.join();

  uint64_t total = 0;
  for (const auto& file : files) {
    const auto contents = testing::readRecording(file);
    ASSERT_TRUE(contents.header_complete) << file;
    uint32_t last[2] = {0, 0};
    bool seen[2] = {false, false};
    for (const auto& status : contents.as<ArmStatusRecord>(kStatus)) {
      const uint32_t p = status.status.seq % 2;
      EXPECT_TRUE(!seen[p] || status.status.seq > last[p]) << file;
      last[p] = status.status.seq;
      seen[p] = true;
    }
    EXPECT_GT(contents.count(kStatus), 0u) << file;
    for (const auto& [kind, records] : contents.records) total += records.size();
  }
  const RecordingStats stats = recorder.stats();
  EXPECT_EQ(total, stats.records_written);
  EXPECT_FALSE(stats.recording);
  EXPECT_FALSE(stats.black_box);
}

// The file is a pipe that nobody reads until the end, as a disk that stopped taking data: the
// writer thread blocks in its write, the ring fills, and what does not fit is dropped, counted,
// and told in the file once the writer gets going again.
TEST_F(RecorderTest, AFullBufferDropsRecordsCountsThemAndSaysSoInTheFile) {
  const std::string fifo = path("full");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int idle_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(idle_reader, 0);
  ASSERT_FALSE(recorder.startRecording(fifo));
  const auto status = statusPayload(0);
  // More than the pipe and the ring hold together, however fast the writer thread is.
  const size_t pushed = 4 * Recorder::kRingCapacity;
  const auto start = Clock::now();
  for (size_t i = 0; i < pushed; ++i) recorder.armStatus(status.data(), Clock::now());
  const auto took = Clock::now() - start;
  EXPECT_GT(recorder.stats().records_dropped, 0u);

  testing::RecordingContents contents;
  std::thread reader([&] { contents = testing::readRecording(fifo); });
  recorder.stopRecording();
  reader.join();
  ::close(idle_reader);
  const RecordingStats stats = recorder.stats();
  EXPECT_EQ(contents.count(kStatus) + stats.records_dropped, pushed);
  int64_t told = 0;
  for (const auto& event : contents.as<EventRecord>(kEvent)) {
    if (event.kind == static_cast<uint8_t>(EventKind::RecordsDropped)) told += event.value;
  }
  EXPECT_EQ(static_cast<uint64_t>(told), stats.records_dropped);
  // The producer never waited for the blocked writer: generous, a few microseconds a record.
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace tavrin::usb
