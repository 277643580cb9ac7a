/*
 * Drives FrameOutput against a scripted device, with the time passed in as an argument, so nothing
 * here sleeps or needs hardware. Streamed frames enter through writeOrHold and other frames
 * through writeQueued. They reach the device at once, or a streamed frame waits in the output
 * until a flush finds room. The cases fill, break and reopen the device between calls, then
 * compare the bytes it took, the frames still held, the counters and the fates told by ticket.
 */
#include "link/frame_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = FrameOutput::Clock;
using Streamed = FrameOutput::Streamed;

// A scripted device: takes up to `room` bytes (then nothing, as a full device), and records the
// byte stream it took.
struct Device {
  // Counts down as bytes are taken. With room 3, a frame of 4 bytes leaves 3 in `taken`, room 0
  // and one byte for the output to finish later.
  size_t room = std::numeric_limits<size_t>::max();
  bool broken = false;  // every write fails, as on an unplugged device
  Bytes taken;

  // The returned function keeps a pointer to this device, so the device must stay in place and
  // outlive the output. It also means that a change to `room` or `broken` takes effect at the very
  // next write.
  FrameOutput::DeviceWrite write() {
    return [this](const uint8_t* bytes, size_t len, std::error_code& error) -> size_t {
      // Checked ahead of the room, so a device that is both full and broken reports the I/O error
      // and not a passing shortage of room.
      if (broken) {
        error = std::make_error_code(std::errc::io_error);
        return 0;
      }
      // A short write is told by the count alone and leaves `error` untouched. The would-block
      // error comes only when not even one byte fits.
      const size_t n = std::min(room, len);
      if (n == 0) {
        error = std::make_error_code(std::errc::operation_would_block);
        return 0;
      }
      taken.insert(taken.end(), bytes, bytes + n);
      room -= n;
      return n;
    };
  }
  // The second argument is what the output calls to ask for a wake-up when there is room. It does
  // nothing here, so a test has to call flush itself.
  FrameOutput output() {
    return FrameOutput(write(), [] {});
  }
  // Changes the device only. The output is not told, and goes on holding streamed frames until
  // onWritable or a flush.
  void open() { room = std::numeric_limits<size_t>::max(); }
};

// Stand-ins for frames, told apart by their bytes: the output never looks inside what it holds.
const Bytes kStop = {0xE5, 0xE5};
const Bytes kGripper = {0x65, 0x65, 0x65};
const Bytes kJoint = {0x01, 0x01, 0x01, 0x01};
// As long as kJoint, so only the bytes tell which of the two joint frames went out.
const Bytes kNewerJoint = {0x02, 0x02, 0x02, 0x02};
const Bytes kRequest = {0x62, 0x62, 0x62, 0x62, 0x62};

// Joins the parts with nothing between them, so a comparison with `taken` fails on a stray byte as
// well as on a wrong order.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fixed instant in place of the real clock makes ages exact, so that `limit - 1ns` and `limit`
// fall reliably on different sides of the stall limit.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// `frame` points at one of the constants above, which outlive the cases.
struct Held {
  Streamed kind;
  const Bytes* frame;
  Clock::duration at;  // after kT0
};

// The three counts account for each frame sent, except a repeated stop. Two joint set-points in a
// row give 1 written and 1 superseded; two stops in a row give 1 written and nothing else.
struct HeldCase {
  const char* name;
  std::vector<Held> sent;      // while the device takes nothing
  Clock::duration drained_at;  // the device takes bytes again; after kT0
  Bytes expected;              // what then reaches the device
  uint64_t written;            // frames in `expected`
  uint64_t superseded;         // set-points replaced while held
  uint64_t stale;              // set-points held too long
};

// While the device takes nothing the output holds one frame of each kind; once it takes bytes,
// the most urgent goes first. Set-points held for the stall limit are stale and dropped; the
// emergency stop never is, however long it waited.
TEST(FrameOutputTest, HeldFramesDrainMostUrgentFirstAndStaleSetPointsAreDropped) {
  const auto limit = FrameOutput::kStallLimit;
  // The cases at 40 ms and 60 ms pin the constant itself: kStallLimit must be above 40 ms and at
  // most 60 ms. The cases written in terms of `limit` would pass with another value too.
  const HeldCase kCases[] = {
      {"in arrival order joint, gripper, stop",
       {{Streamed::Joint, &kJoint, 0ms},
        {Streamed::Gripper, &kGripper, 0ms},
        {Streamed::EmergencyStop, &kStop, 0ms}},
       1ms,
       concat({kStop, kGripper, kJoint}),
       3,
       0,
       0},
      {"the latest set-point replaces the held one",
       {{Streamed::Joint, &kJoint, 0ms}, {Streamed::Joint, &kNewerJoint, 1ms}},
       2ms,
       kNewerJoint,
       1,
       1,
       0},
      {"a set-point held for the stall limit is dropped",
       {{Streamed::Joint, &kJoint, 0ms}, {Streamed::Gripper, &kGripper, 0ms}},
       limit,
       {},
       0,
       0,
       2},
      {"just short of the limit it still goes out",
       {{Streamed::Joint, &kJoint, 0ms}},
       limit - 1ns,
       kJoint,
       1,
       0,
       0},
      {"a set-point held 40 ms still goes out",
       {{Streamed::Joint, &kJoint, 0ms}},
       40ms,
       kJoint,
       1,
       0,
       0},
      {"a set-point held 60 ms is dropped", {{Streamed::Joint, &kJoint, 0ms}}, 60ms, {}, 0, 0, 1},
      {"the stop is never stale",
       {{Streamed::EmergencyStop, &kStop, 0ms}, {Streamed::Joint, &kJoint, 0ms}},
       10 * limit,
       kStop,
       1,
       0,
       1},
      {"a second stop while one is held goes out once",
       {{Streamed::EmergencyStop, &kStop, 0ms}, {Streamed::EmergencyStop, &kStop, 1ms}},
       2ms,
       kStop,
       1,
       0,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Device device;
    FrameOutput output = device.output();
    // No room at all, rather than a little, keeps the held frames whole. A frame cut by a partial
    // write would have to be completed first and would change the order under test.
    device.room = 0;
    for (const Held& h : c.sent)
      output.writeOrHold(h.kind, h.frame->data(), h.frame->size(), kT0 + h.at);
    EXPECT_TRUE(device.taken.empty());
    for (const Streamed kind : {Streamed::EmergencyStop, Streamed::Gripper, Streamed::Joint}) {
      // A kind sent twice is still a single held frame, so it only matters whether the kind was
      // sent at all.
      const bool sent = std::any_of(c.sent.begin(), c.sent.end(),
                                    [kind](const Held& h) { return h.kind == kind; });
      EXPECT_EQ(output.holds(kind), sent) << static_cast<int>(kind);
    }
    device.open();
    // The flush returns true even where the held frames were all stale and no byte went out. In
    // the case at ten times the limit, one flush drops the joint set-point and still writes the
    // stop.
    EXPECT_TRUE(output.flush(kT0 + c.drained_at));
    EXPECT_FALSE(output.holds(Streamed::EmergencyStop));
    EXPECT_EQ(device.taken, c.expected);
    EXPECT_EQ(output.counters().frames_written.read(), c.written);
    EXPECT_EQ(output.counters().setpoints_superseded.read(), c.superseded);
    EXPECT_EQ(output.counters().setpoints_stale.read(), c.stale);
  }
}

// A frame's age counts from when the program made it, not from when it reached the output: a
// set-point made while no device was open goes out only if it is younger than the stall limit.
TEST(FrameOutputTest, ASetPointMadeTheStallLimitAgoIsNeverWritten) {
  const auto limit = FrameOutput::kStallLimit;
  struct AgeCase {
    const char* name;
    Streamed kind;
    const Bytes* frame;
    Clock::duration age;
    bool written;
  };
  const AgeCase kCases[] = {
      {"a joint set-point just made", Streamed::Joint, &kJoint, 0ms, true},
      {"a joint set-point just short of the limit", Streamed::Joint, &kJoint, limit - 1ns, true},
      {"a joint set-point at the limit", Streamed::Joint, &kJoint, limit, false},
      {"a joint set-point made minutes ago", Streamed::Joint, &kJoint, 600s, false},
      {"a gripper command at the limit", Streamed::Gripper, &kGripper, limit, false},
      {"an emergency stop of any age", Streamed::EmergencyStop, &kStop, 600s, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Device device;
    FrameOutput output = device.output();
    // The last two arguments are the present time and the time the frame was made, so the frame is
    // `c.age` old on arrival. Where the last one is left out, as in the test above, the age counts
    // from the time given.
    output.writeOrHold(c.kind, c.frame->data(), c.frame->size(), kT0 + c.age, kT0);
    EXPECT_EQ(device.taken, c.written ? *c.frame : Bytes{});
    EXPECT_EQ(output.counters().setpoints_stale.read(), c.written ? 0u : 1u);
    // With room on the device the frame is written or dropped within the call, so neither outcome
    // leaves it held.
    EXPECT_FALSE(output.holds(c.kind));
  }
  // Held for a full device, it is as old as when it was made.
  Device device;
  FrameOutput output = device.output();
  device.room = 0;
  // Half the limit old on arrival, so it is still fresh enough to be held. The flush comes another
  // half limit later, when the age has reached the full limit. Counted from its arrival it would
  // be only half the limit old and would go out.
  output.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0 + limit / 2, kT0);
  ASSERT_TRUE(output.holds(Streamed::Joint));
  device.open();
  EXPECT_TRUE(output.flush(kT0 + limit));
  EXPECT_TRUE(device.taken.empty());
  EXPECT_EQ(output.counters().setpoints_stale.read(), 1u);
}

// A stop that a failing device refused is gone from the output, which says so, whether it was
// held first or written at once; a failed set-point is no such news.
// Once the device was found full, streamed frames are held without trying the device again
// (a system call each) until the wake-up for room comes; a flush still tries it.
TEST(FrameOutputTest, AFullDeviceIsNotTriedAgainUntilTheWakeUpForRoom) {
  Device device;
  int writes = 0;
  int wake_ups_asked = 0;
  // The wrapper counts attempts, including those that take no byte, which `device.taken` alone
  // could not show.
  FrameOutput output(
      [&, write = device.write()](const uint8_t* bytes, size_t len, std::error_code& error) {
        ++writes;
        return write(bytes, len, error);
      },
      [&] { ++wake_ups_asked; });
  device.room = 0;
  // This one attempt finds the device full, so the frame is held and a single wake-up is asked
  // for.
  output.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(wake_ups_asked, 1);

  // There is room again, but the output has not heard of it. Both frames are held without a write,
  // and the newer joint set-point replaces the held one.
  device.open();
  output.writeOrHold(Streamed::Joint, kNewerJoint.data(), kNewerJoint.size(), kT0);
  output.writeOrHold(Streamed::Gripper, kGripper.data(), kGripper.size(), kT0);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(device.taken.empty());

  // After the wake-up the gripper frame goes ahead of the joint frame although it was given later,
  // and the replaced kJoint does not appear.
  output.onWritable();
  EXPECT_TRUE(output.flush(kT0));
  EXPECT_EQ(device.taken, concat({kGripper, kNewerJoint}));
  // With the device known to have room and nothing held, the frame is written directly. No second
  // wake-up is asked for, as the device did not fill again.
  output.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
  EXPECT_EQ(device.taken, concat({kGripper, kNewerJoint, kJoint}));
  EXPECT_EQ(wake_ups_asked, 1);
}

TEST(FrameOutputTest, AnEmergencyStopLostToAWriteErrorIsReported) {
  struct FailCase {
    const char* name;
    Streamed kind;
    const Bytes* frame;
    bool held_first;
    bool reported;
  };
  const FailCase kCases[] = {
      {"stop written at once", Streamed::EmergencyStop, &kStop, false, true},
      {"stop held, then flushed", Streamed::EmergencyStop, &kStop, true, true},
      {"set-point written at once", Streamed::Joint, &kJoint, false, false},
      {"set-point held, then flushed", Streamed::Joint, &kJoint, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Device device;
    FrameOutput output = device.output();
    if (c.held_first) device.room = 0;
    // The direct cases meet the error in writeOrHold. The held ones find the device merely full at
    // first, so that the error strikes in the flush instead.
    device.broken = !c.held_first;
    output.writeOrHold(c.kind, c.frame->data(), c.frame->size(), kT0);
    if (c.held_first) {
      // Being held is not yet a failure, since the stop can still go out.
      EXPECT_FALSE(output.emergencyStopFailed());
      device.broken = true;
      // The flush returns true although its write fails: the frame is given up and not kept for
      // another try, as the check on `holds` confirms.
      EXPECT_TRUE(output.flush(kT0 + 1ms));
    }
    EXPECT_FALSE(output.holds(c.kind));
    EXPECT_EQ(output.emergencyStopFailed(), c.reported);
    EXPECT_TRUE(device.taken.empty());
  }
}

// A frame the device took in part is completed before any other byte goes out, so frames never
// interleave on the wire, whichever path the next frame takes.
TEST(FrameOutputTest, APartlyWrittenFrameIsCompletedBeforeAnyOther) {
  struct Case {
    const char* name;
    bool next_is_queued;
  };
  for (const Case& c : {Case{"then a stop", false}, Case{"then a queued request", true}}) {
    SCOPED_TRACE(c.name);
    Device device;
    FrameOutput output = device.output();
    // Three of the four bytes fit, which leaves one for the output to finish.
    device.room = 3;
    output.writeOrHold(Streamed::Joint, kNewerJoint.data(), kNewerJoint.size(), kT0);
    ASSERT_EQ(device.taken.size(), 3u);
    EXPECT_EQ(output.unfinishedBytes(), 1u);

    device.room = 0;
    if (c.next_is_queued) {
      // A refused request is not kept, so the caller has to offer it again. Had the output kept
      // it, kRequest would appear twice in the stream below.
      EXPECT_FALSE(output.writeQueued(kRequest.data(), kRequest.size(), kT0))
          << "refused while the cut frame waits";
      device.open();
      // One call sends the missing joint byte and then the whole request.
      EXPECT_TRUE(output.writeQueued(kRequest.data(), kRequest.size(), kT0));
      EXPECT_EQ(device.taken, concat({kNewerJoint, kRequest}));
    } else {
      // Even the most urgent frame has to wait here, because its bytes in the middle of the joint
      // frame would spoil both. The device ends up with 02 02 02 02 E5 E5.
      output.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
      device.open();
      EXPECT_TRUE(output.flush(kT0 + 1ms));
      EXPECT_EQ(device.taken, concat({kNewerJoint, kStop}));
    }
    EXPECT_EQ(output.unfinishedBytes(), 0u);
  }
}

TEST(FrameOutputTest, PaddingForACutFrameGoesOutFirstAsZeros) {
  Device device;
  FrameOutput output = device.output();
  // The zeros go ahead even of a stop, so the device takes five bytes: 00 00 00 E5 E5.
  output.padCutFrame(3);
  output.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
  EXPECT_EQ(device.taken, concat({Bytes{0, 0, 0}, kStop}));
  EXPECT_EQ(output.counters().frames_written.read(), 1u) << "the padding is no frame";
}

// What a write error or the end of the connection loses is counted once, as what it was.
TEST(FrameOutputTest, FramesLostToWriteErrorsOrLeftHeldAreCounted) {
  struct Case {
    const char* name;
    // A plain function pointer, so the cases below cannot capture anything and work only on their
    // arguments and the constants above.
    void (*run)(Device&, FrameOutput&);
    uint64_t lost;
    uint64_t stops_lost;
    uint64_t stale;
  };
  // A stop lost to a write error counts twice, as a lost frame and as a lost stop. One still held
  // when the connection ends counts only as a lost stop, and set-points left held then count as
  // stale.
  const Case kCases[] = {
      {"a stop written on a broken device",
       [](Device& d, FrameOutput& o) {
         d.broken = true;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
       },
       1, 1, 0},
      {"a set-point written on a broken device",
       [](Device& d, FrameOutput& o) {
         d.broken = true;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
       },
       1, 0, 0},
      {"the rest of a partly written frame",
       [](Device& d, FrameOutput& o) {
         // Three of four bytes get out before the error takes the last one. The frame counts as
         // lost and not as written, since its end never reached the device.
         d.room = 3;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
         d.broken = true;
         o.flush(kT0);
       },
       1, 0, 0},
      {"held frames, then the device breaks",
       [](Device& d, FrameOutput& o) {
         d.room = 0;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
         o.writeOrHold(Streamed::Gripper, kGripper.data(), kGripper.size(), kT0);
         // One failing flush gives up both held frames, not just the first it tries, which makes 2
         // lost, one of them a stop.
         d.broken = true;
         o.flush(kT0);
       },
       2, 1, 0},
      {"padding a write error cut short",
       [](Device& d, FrameOutput& o) {
         // Padding is not a frame, so losing it must leave the counters at zero.
         o.padCutFrame(3);
         d.broken = true;
         o.flush(kT0);
       },
       0, 0, 0},
      {"held at the end of the connection",
       [](Device& d, FrameOutput& o) {
         d.room = 0;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
         o.writeOrHold(Streamed::Gripper, kGripper.data(), kGripper.size(), kT0);
         o.abandon();
         // The second call finds nothing left to give up, so the counts stay at one stop and two
         // stale set-points.
         o.abandon();
       },
       0, 1, 2},
      {"a held stop handed over to the next connection",
       [](Device& d, FrameOutput& o) {
         d.room = 0;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0);
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0);
         // Once handed over, the stop is no longer this output's to lose, and abandon counts only
         // the joint set-point.
         o.handOverHeldStop();
         o.abandon();
       },
       0, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Device device;
    OutputCounters counters;
    // The output counts into the object given here, which is declared first and so outlives it.
    FrameOutput output(device.write(), [] {}, counters);
    c.run(device, output);
    EXPECT_EQ(counters.frames_lost_to_write_errors.read(), c.lost);
    EXPECT_EQ(counters.emergency_stops_lost.read(), c.stops_lost);
    EXPECT_EQ(counters.setpoints_stale.read(), c.stale);
    // No case gets a whole frame through, and a partly written one must not count either.
    EXPECT_EQ(counters.frames_written.read(), 0u);
  }
}

// Keeps the fates the output tells, in order.
struct FateLog final : StreamedFrameSink {
  // The time is ignored, so the cases fix the tickets, the fates and their order, but not when
  // each was decided.
  void onStreamed(StreamedTicket ticket, StreamedFate fate, Clock::time_point) override {
    told.emplace_back(ticket, fate);
  }
  std::vector<std::pair<StreamedTicket, StreamedFate>> told;
};

// Every streamed frame's fate is told once, by the ticket it was given with, when it is
// decided: a frame the device took in part only once its rest is written or given up.
TEST(FrameOutputTest, EachStreamedFrameIsToldItsFateOnceByItsTicket) {
  using Told = std::vector<std::pair<StreamedTicket, StreamedFate>>;
  struct Case {
    const char* name;
    // The log is passed in as well, so that a case can check what has been told halfway through.
    void (*run)(Device&, FrameOutput&, const FateLog&);
    Told expected;
  };
  const auto written = StreamedFate::Written;
  const auto superseded = StreamedFate::Superseded;
  const auto dropped = StreamedFate::Dropped;
  const Case kCases[] = {
      {"written at once",
       [](Device&, FrameOutput& o, const FateLog&) {
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0, kT0, 1);
       },
       {{1, written}}},
      {"replaced while held, then the newer one written",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.room = 0;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0, kT0, 1);
         o.writeOrHold(Streamed::Joint, kNewerJoint.data(), kNewerJoint.size(), kT0, kT0, 2);
         d.open();
         o.onWritable();
         o.flush(kT0);
       },
       {{1, superseded}, {2, written}}},
      {"a stop asked for again while held",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.room = 0;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0, kT0, 1);
         // The first ticket is told Superseded, although the counter of superseded set-points
         // leaves a repeated stop out. Ticket 2 is still held when the fates are compared, so none
         // is told for it.
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0, kT0, 2);
       },
       {{1, superseded}}},
      {"held until stale",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.room = 0;
         o.writeOrHold(Streamed::Gripper, kGripper.data(), kGripper.size(), kT0, kT0, 1);
         d.open();
         o.onWritable();
         // The device has room by now, but the frame's age is exactly the limit, and that is
         // already too old.
         o.flush(kT0 + FrameOutput::kStallLimit);
       },
       {{1, dropped}}},
      {"made too long ago",
       [](Device&, FrameOutput& o, const FateLog&) {
         // Too old on arrival, so its fate is told within this call, without a flush.
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(),
                       kT0 + FrameOutput::kStallLimit, kT0, 1);
       },
       {{1, dropped}}},
      {"lost to a write error",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.broken = true;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0, kT0, 1);
       },
       {{1, dropped}}},
      {"taken in part, then completed",
       [](Device& d, FrameOutput& o, const FateLog& log) {
         d.room = 2;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0, kT0, 1);
         EXPECT_TRUE(log.told.empty()) << "told before its rest went out";
         d.open();
         o.flush(kT0);
       },
       {{1, written}}},
      {"taken in part, then the device breaks",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.room = 2;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0, kT0, 1);
         d.broken = true;
         o.flush(kT0);
       },
       {{1, dropped}}},
      {"held and cut when the connection ends",
       [](Device& d, FrameOutput& o, const FateLog&) {
         // Joint frame 1 is cut after two bytes, so it is already under way and joint frame 4
         // cannot supersede it; 4 is held beside it. On abandon the held frames are told first, in
         // order of urgency (2, 3, 4), and the cut frame 1 comes last.
         d.room = 2;
         o.writeOrHold(Streamed::Joint, kJoint.data(), kJoint.size(), kT0, kT0, 1);
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0, kT0, 2);
         o.writeOrHold(Streamed::Gripper, kGripper.data(), kGripper.size(), kT0, kT0, 3);
         o.writeOrHold(Streamed::Joint, kNewerJoint.data(), kNewerJoint.size(), kT0, kT0, 4);
         o.abandon();
         o.abandon();  // nothing is told twice
       },
       {{2, dropped}, {3, dropped}, {4, dropped}, {1, dropped}}},
      {"a stop handed over to the next connection",
       [](Device& d, FrameOutput& o, const FateLog&) {
         d.room = 0;
         o.writeOrHold(Streamed::EmergencyStop, kStop.data(), kStop.size(), kT0, kT0, 1);
         // No fate is told for a stop handed over, because it is not yet decided whether it will
         // be written.
         o.handOverHeldStop();
         o.abandon();
       },
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Device device;
    FrameOutput output = device.output();
    FateLog log;
    // A frame's fate can be decided inside its first writeOrHold, so the sink has to be in place
    // before the case runs.
    output.reportStreamedTo(&log);
    c.run(device, output, log);
    // Comparing the whole list also catches a fate told twice or out of order.
    EXPECT_EQ(log.told, c.expected);
  }
}

}  // namespace
}  // namespace tavrin::usb
