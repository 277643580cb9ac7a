/*
 * Checks an in-memory box of recent records that is written to a file on demand. Records go in
 * through add() with their kind and raw bytes; dump() writes the ones that lie within the time
 * window ending at the latest record time, and the tests read the file back to see which were
 * kept. Two limits are tested apart: the window in time and the room in entries. The fixture names
 * the files and removes them afterwards.
 */
#include "recording/black_box.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "recording/record_layouts.h"
#include "support/recording_reader.h"

namespace tavrin::usb {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

EventRecord eventAt(int64_t host_ns, int64_t value) {
  EventRecord record{};
  record.host_ns = host_ns;
  record.kind = static_cast<uint8_t>(EventKind::StatusGap);
  record.value = value;
  return record;
}

class BlackBoxTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time from sharing a file, and the
  // name keeps one test's dumps apart.
  std::string path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("black_box_test_") + std::to_string(::getpid()) + name))
        .string();
  }
  void TearDown() override {
    for (const auto& p : made) std::filesystem::remove(p);
  }
  std::string dumped(const BlackBox& box, const char* name) {
    // Noted before the dump, so that TearDown also removes a file left by a dump that failed;
    // removing a path that does not exist is no error.
    made.push_back(path(name));
    EXPECT_FALSE(box.dump(made.back(), "{}"));
    return made.back();
  }
  std::vector<std::string> made;
};

TEST_F(BlackBoxTest, ADumpHoldsOnlyTheWindowBeforeTheNewestRecord) {
  BlackBox box(kSecond);
  // Three seconds of events at 100 Hz, then a status: only the last second is dumped.
  for (int64_t i = 0; i <= 300; ++i) {
    const EventRecord event = eventAt(i * kSecond / 100, i);
    box.add(RecordKind::Event, reinterpret_cast<const uint8_t*>(&event), sizeof event);
  }
  ArmStatusRecord status{};
  status.host_ns = 3 * kSecond;
  status.status.seq = 42;
  // The status has the same time as the last event, 3.00 s, so it leaves the window's end where it
  // is and must be dumped beside the events.
  box.add(RecordKind::ArmStatus, reinterpret_cast<const uint8_t*>(&status), sizeof status);

  const auto contents = testing::readRecording(dumped(box, "window"));
  ASSERT_TRUE(contents.header_complete);
  EXPECT_EQ(contents.schema, "{}");
  const auto events = contents.as<EventRecord>(static_cast<uint8_t>(RecordKind::Event));
  ASSERT_EQ(events.size(), 101u);  // 2.00 s to 3.00 s, both ends in
  EXPECT_EQ(events.front().value, 200);
  EXPECT_EQ(events.back().value, 300);
  const auto statuses = contents.as<ArmStatusRecord>(static_cast<uint8_t>(RecordKind::ArmStatus));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status.seq, 42u);
}

// Records come from several threads, so one added late may be older than those before it: the
// window ends at the latest time, not at the last record added.
TEST_F(BlackBoxTest, ALateRecordWithAnOlderTimeDoesNotMoveTheWindow) {
  BlackBox box(kSecond);
  for (int64_t i = 0; i <= 300; ++i) {
    const EventRecord event = eventAt(i * kSecond / 100, i);
    box.add(RecordKind::Event, reinterpret_cast<const uint8_t*>(&event), sizeof event);
  }
  // Half a second, far behind the latest time of 3.00 s. A window ending here would start at -0.5
  // s and let the oldest events in.
  const EventRecord late = eventAt(kSecond / 2, -1);
  box.add(RecordKind::Event, reinterpret_cast<const uint8_t*>(&late), sizeof late);

  const auto events = testing::readRecording(dumped(box, "late"))
                          .as<EventRecord>(static_cast<uint8_t>(RecordKind::Event));
  ASSERT_EQ(events.size(), 101u);  // 2.00 s to 3.00 s; the late one is older than that
  EXPECT_EQ(events.front().value, 200);
  EXPECT_EQ(events.back().value, 300);
}

TEST_F(BlackBoxTest, MoreRecordsThanItsRoomKeepsTheNewest) {
  BlackBox box(kSecond / 1000);  // room for kEntriesPerSecond / 1000 entries
  const size_t room = BlackBox::kEntriesPerSecond / 1000;
  for (size_t i = 0; i < 10 * room; ++i) {
    // All events share time 0, so the window excludes none of them and only the room decides which
    // are dropped.
    const EventRecord event = eventAt(0, static_cast<int64_t>(i));
    box.add(RecordKind::Event, reinterpret_cast<const uint8_t*>(&event), sizeof event);
  }
  EXPECT_EQ(box.size(), room);
  const auto events = testing::readRecording(dumped(box, "room"))
                          .as<EventRecord>(static_cast<uint8_t>(RecordKind::Event));
  ASSERT_EQ(events.size(), room);
  // Of 10 * room events the last room are left, numbered 9 * room to 10 * room - 1, still in the
  // order they were added.
  EXPECT_EQ(events.front().value, static_cast<int64_t>(9 * room));
  EXPECT_EQ(events.back().value, static_cast<int64_t>(10 * room - 1));
}

TEST_F(BlackBoxTest, AnEmptyBoxDumpsAHeaderAndAPathThatCannotBeOpenedFails) {
  BlackBox box(kSecond);
  const auto contents = testing::readRecording(dumped(box, "empty"));
  EXPECT_TRUE(contents.header_complete);
  EXPECT_TRUE(contents.records.empty());
  // The missing directory makes opening the file fail, and the system's error must reach the
  // caller.
  EXPECT_EQ(box.dump("/nonexistent-dir/box.tvr", "{}"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tavrin::usb
