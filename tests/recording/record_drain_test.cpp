#include "recording/record_drain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "recording/record_layouts.h"
#include "recording/record_ring.h"
#include "support/file_size_limit.h"
#include "support/recording_reader.h"

namespace tavrin::usb {
namespace {

constexpr uint32_t kGeneration = 3;
constexpr uint8_t kStatus = static_cast<uint8_t>(RecordKind::ArmStatus);
constexpr uint8_t kEvent = static_cast<uint8_t>(RecordKind::Event);

class RecordDrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("record_drain_test_" + std::to_string(::getpid()) + ".tvr"))
               .string();
  }
  void TearDown() override { std::filesystem::remove(path); }

  std::unique_ptr<RecordFile> file() {
    std::error_code error;
    auto made = RecordFile::create(path, "{}", error);
    EXPECT_FALSE(error);
    return made;
  }
  void pushStatuses(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      ArmStatusRecord record{};
      record.host_ns = next_seq;
      record.status.seq = next_seq++;
      ASSERT_TRUE(ring.tryPush(kGeneration, RecordKind::ArmStatus, &record, sizeof record));
    }
  }

  std::string path;
  RecordRing ring{64};
  RecordDrain drain;
  uint32_t next_seq = 0;
};

// The ring's drop count only grows; each round tells the file the rise since the last one, so
// the file's drop events add up to the drops.
TEST_F(RecordDrainTest, DropEventsOfSeveralRoundsAddUpToTheDrops) {
  drain.setFile(file());
  const uint64_t totals[] = {5, 5, 12, 13};
  int64_t now = 1000;
  for (const uint64_t dropped : totals) {
    pushStatuses(2);
    drain.drainFrom(ring, kGeneration, dropped, now++);
  }
  drain.setFile(nullptr);

  const auto contents = testing::readRecording(path);
  std::vector<int64_t> told;
  for (const auto& event : contents.as<EventRecord>(kEvent)) {
    ASSERT_EQ(event.kind, static_cast<uint8_t>(EventKind::RecordsDropped));
    told.push_back(event.value);
  }
  EXPECT_EQ(told, (std::vector<int64_t>{5, 7, 1}));  // no rise, no event
  EXPECT_EQ(contents.count(kStatus), 8u);
}

// A write that the file system cuts short leaves the block's first records in the file: they
// count as written, the rest as lost, and nothing after the failure is written.
TEST_F(RecordDrainTest, RecordsOfABlockWrittenInPartCountAsWritten) {
  std::unique_ptr<RecordFile> opened = file();
  ASSERT_TRUE(opened);
  // Room for the block header, five whole records and part of a sixth.
  const uint64_t room = opened->bytesWritten() + RecordFile::kBlockHeaderSize +
                        5 * sizeof(ArmStatusRecord) + sizeof(ArmStatusRecord) / 2;
  drain.setFile(std::move(opened));
  {
    testing::FileSizeLimit limit(room);
    ASSERT_TRUE(limit.set());
    pushStatuses(20);
    drain.drainFrom(ring, kGeneration, 0, 0);
    EXPECT_EQ(drain.fileError(), std::errc::file_too_large);
    pushStatuses(4);
    drain.drainFrom(ring, kGeneration, 0, 0);
  }
  EXPECT_EQ(drain.records_written.read(), 5u);
  EXPECT_EQ(drain.records_unwritten.read(), 15u + 4u);
  drain.setFile(nullptr);
  EXPECT_EQ(drain.bytes_written.read(), room);

  const auto statuses = testing::readRecording(path).as<ArmStatusRecord>(kStatus);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses.back().status.seq, 4u);
}

}  // namespace
}  // namespace tavrin::usb
