#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frames.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::eventually;
using testing::frameOf;

// Every count of a snapshot by name, to compare snapshots whole.
std::vector<std::pair<std::string, uint64_t>> countsOf(const LinkStats& s) {
  // The fixed order lets two snapshots be compared index by index. A count added to LinkStats has
  // to be added here by hand, or both tests ignore it. last_arm_status_age_s stays out because an
  // age drops again when a status arrives.
  return {
      {"bytes_received", s.bytes_received},
      {"frames_received", s.frames_received},
      {"header_crc_errors", s.header_crc_errors},
      {"frame_crc_errors", s.frame_crc_errors},
      {"bytes_skipped", s.bytes_skipped},
      {"chunks_dropped", s.chunks_dropped},
      {"arm_status_received", s.arm_status_received},
      {"arm_status_gaps", s.arm_status_gaps},
      {"frames_written", s.frames_written},
      {"setpoints_superseded", s.setpoints_superseded},
      {"setpoints_stale", s.setpoints_stale},
      {"frames_lost_to_write_errors", s.frames_lost_to_write_errors},
      {"emergency_stops_lost", s.emergency_stops_lost},
      {"requests_sent", s.requests_sent},
      {"resends", s.resends},
      {"acks_received", s.acks_received},
      {"responses_received", s.responses_received},
      {"requests_timed_out", s.requests_timed_out},
      {"controller_requests_acked", s.controller_requests_acked},
      {"controller_request_duplicates", s.controller_request_duplicates},
      {"connects", s.connects},
  };
}

// An ArmStatus frame whose payload carries `seq`.
Bytes armStatusFrame(uint32_t seq) {
  Bytes payload = testing::countingPayload(sizeof(ArmStatus));
  // The sequence goes in least significant byte first, at payload bytes 4 to 7: 100 becomes 64 00
  // 00 00 in hex.
  for (size_t i = 0; i < 4; ++i) payload[4 + i] = static_cast<uint8_t>(seq >> (8 * i));
  return frameOf(command::ArmStatus, payload);
}

// Two attempts of 50 ms each let an unanswered request fail after about 100 ms, well inside the 5
// s its caller allows, so the link ends it and not the caller.
Arm::Config quickRequests(const std::string& device) {
  Arm::Config config = testing::configFor(device);
  config.session_timeout_ms = 50ms;
  config.max_retries = 1;
  return config;
}

TEST(LinkStatsTest, CountsOutliveDisconnectAndConnect) {
  ControllerStandIn controller;
  Arm arm(quickRequests(controller.devicePath()));
  const LinkStats fresh = arm.linkStats();
  for (const auto& [name, count] : countsOf(fresh)) EXPECT_EQ(count, 0u) << name;
  EXPECT_TRUE(std::isinf(fresh.last_arm_status_age_s));

  ASSERT_TRUE(arm.connect());
  Bytes stream;
  for (const uint32_t seq : {1u, 2u, 5u}) {
    const Bytes frame = armStatusFrame(seq);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  Bytes corrupted = armStatusFrame(6);
  // Byte 20 lies in the payload, behind the 7 header bytes, so the header CRC still matches and
  // only the frame CRC fails.
  corrupted[20] ^= 0x01;
  stream.insert(stream.end(), corrupted.begin(), corrupted.end());
  controller.sendRaw(stream);
  const Bytes last = armStatusFrame(7);
  controller.sendRaw(last);
  // Statuses 1, 2, 5 and 7 count. Number 7 was sent last, so once it is counted the corrupted
  // frame ahead of it has been dealt with too.
  ASSERT_TRUE(eventually([&] { return arm.linkStats().arm_status_received == 4; }));
  EXPECT_FALSE(arm.homeAll(5s)) << "nobody answers: both attempts time out";

  const LinkStats first = arm.linkStats();
  EXPECT_EQ(first.bytes_received, stream.size() + last.size());
  EXPECT_EQ(first.frames_received, 4u);
  EXPECT_EQ(first.frame_crc_errors, 1u);
  EXPECT_EQ(first.bytes_skipped, corrupted.size());
  EXPECT_EQ(first.arm_status_gaps, 3u) << "3 and 4 missing, 6 corrupted";
  EXPECT_EQ(first.requests_sent, 1u);
  EXPECT_EQ(first.resends, 1u);
  EXPECT_EQ(first.requests_timed_out, 1u);
  EXPECT_EQ(first.frames_written, 2u) << "the request and its resend";
  EXPECT_EQ(first.connects, 1u);
  EXPECT_GE(first.last_arm_status_age_s, 0.0);
  EXPECT_LT(first.last_arm_status_age_s, 60.0);

  arm.disconnect();
  ASSERT_TRUE(arm.connect());
  // A new connection starts counting gaps afresh: 7 then 100 is no loss.
  controller.sendRaw(armStatusFrame(100));
  controller.sendRaw(armStatusFrame(102));
  ASSERT_TRUE(eventually([&] { return arm.linkStats().arm_status_received == 6; }));
  const LinkStats second = arm.linkStats();
  EXPECT_EQ(second.connects, 2u);
  // The 3 from the first connection plus the missing 101.
  EXPECT_EQ(second.arm_status_gaps, 4u);
  EXPECT_EQ(second.frames_received, 6u);
  const auto before = countsOf(first);
  const auto after = countsOf(second);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_GE(after[i].second, before[i].second) << after[i].first;
  }
}

// Reads the stats on a thread of its own while the worker, the I/O thread and a streaming
// caller change them; ThreadSanitizer checks the reads, the test that no count goes back.
TEST(LinkStatsTest, ReadingFromAnotherThreadWhileStreamingSeesCountsOnlyGrow) {
  ControllerStandIn controller;
  controller.startResponding([](const testing::WireFrame&) { return std::vector<Bytes>{}; });
  Arm arm(testing::configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::vector<std::string> went_back;  // reader thread until joined
  std::thread reader([&] {
    auto previous = countsOf(arm.linkStats());
    while (!stop.load(std::memory_order_relaxed)) {
      const auto now = countsOf(arm.linkStats());
      for (size_t i = 0; i < now.size(); ++i) {
        if (now[i].second < previous[i].second) went_back.push_back(now[i].first);
      }
      previous = now;
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });

  constexpr uint64_t kSetpoints = 2000;
  constexpr uint32_t kStatusEvery = 10;
  const float zeros[6] = {};
  for (uint64_t i = 0; i < kSetpoints; ++i) {
    arm.sendMitCommand(zeros, zeros, zeros, zeros, zeros, 1);
    if (i % kStatusEvery == 0) controller.sendRaw(armStatusFrame(static_cast<uint32_t>(i)));
  }
  // Each set-point is written, replaced by a later one, or, if a stalled responder let the
  // device fill, dropped as stale.
  EXPECT_TRUE(eventually([&] {
    const LinkStats s = arm.linkStats();
    // The three ways a set-point can end add up to 2000 only once the last one has been dealt
    // with; 200 statuses went out alongside.
    return s.frames_written + s.setpoints_superseded + s.setpoints_stale == kSetpoints &&
           s.arm_status_received == kSetpoints / kStatusEvery;
  }));
  // Without a minimum number of snapshots, a reader that hardly ran would pass unnoticed.
  EXPECT_TRUE(eventually([&] { return reads.load() > 100; }));
  stop.store(true, std::memory_order_relaxed);
  // The join has to come before went_back is read: the relaxed stop flag does not order the
  // reader's writes with this thread.
  reader.join();

  EXPECT_TRUE(went_back.empty()) << went_back.front();
  const LinkStats s = arm.linkStats();
  // Sequences run 0, 10, 20 up to 1990: 199 steps with 9 numbers missing in each give 1791.
  EXPECT_EQ(s.arm_status_gaps, (kSetpoints / kStatusEvery - 1) * (kStatusEvery - 1));
  // Waits until the written frames have arrived; the size check after it then shows that no extra
  // ones came.
  EXPECT_TRUE(controller.waitForReceived(s.frames_written));
  EXPECT_EQ(controller.received().size(), s.frames_written);
  arm.disconnect();
}

}  // namespace
}  // namespace tavrin::usb
