/*
 * Tests an arm's connection from connect to destruction, and the work queued for its worker
 * thread, against a ControllerStandIn that plays the device. The first group drives the public Arm
 * and watches thread counts, connect errors, the device lock and the sequence bytes of received
 * frames. The WorkerTest group uses ArmImpl directly, so that it can post tasks and hold the
 * worker busy. Several tests queue work before connecting, because what goes out afterwards shows
 * what was kept, replaced or reordered.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "protocol/catalogue.h"
#include "serial/serial_error.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frames.h"
#include "support/held_worker.h"
#include "support/no_thread_can_start.h"
#include "support/thread_count.h"
#include "tavrin/usb/arm.h"
#include "tavrin/usb/device_holder.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::configFor;
using testing::ControllerStandIn;
using testing::HeldWorker;
using testing::responsePayload;
using testing::threadCount;
using testing::WireFrame;

// Answers every request with status 0.
std::vector<Bytes> answerAll(const WireFrame& frame) {
  // Requests use the ids 0x6100 to 0x62FF, and each answer carries the request's id plus one:
  // 0x6100 is answered with 0x6101. The request id is copied into the answer. Frames outside the
  // range, such as streaming commands, get no answer.
  if (frame.command_id >= 0x6100 && frame.command_id <= 0x62FF) {
    return {testing::frameOf(static_cast<uint16_t>(frame.command_id + 1),
                             responsePayload(testing::requestIdIn(frame)))};
  }
  return {};
}

// A program that leaves a field alone runs with these values, so changing a default changes how
// that program behaves.
TEST(ArmLifecycleTest, DefaultConfig) {
  const Arm::Config config;
  EXPECT_EQ(config.device, "/dev/ttyACM0");
  EXPECT_EQ(config.baud_rate, 115200);
  EXPECT_EQ(config.session_timeout_ms, 500ms);
  EXPECT_EQ(config.max_retries, 3);
  EXPECT_FALSE(config.auto_reconnect);
  EXPECT_TRUE(config.exclusive);
}

TEST(ArmLifecycleTest, ConnectTwiceKeepsOneLinkPortAndWorker) {
  ControllerStandIn controller;
  controller.startResponding(answerAll);
  const size_t before = threadCount();
  Arm arm(configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());
  EXPECT_EQ(threadCount(), before + 2);  // the worker and the port's I/O thread
  ASSERT_TRUE(arm.homeAll(5s));

  EXPECT_TRUE(arm.connect());
  EXPECT_EQ(threadCount(), before + 2);
  ASSERT_TRUE(arm.homeAll(5s));
  // Same link: the sequence byte and the request ids carry on.
  const auto frames = controller.received();
  // One frame for each homeAll() and nothing else: the second connect() put no frame on the wire.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].seq, 0);
  EXPECT_EQ(frames[1].seq, 1);
  EXPECT_EQ(testing::requestIdIn(frames[1]), testing::requestIdIn(frames[0]) + 1);

  arm.disconnect();
  EXPECT_TRUE(testing::threadCountReaches(before));
}

TEST(ArmLifecycleTest, DisconnectWithoutConnectionDoesNothing) {
  ControllerStandIn controller;
  const size_t before = threadCount();
  // Building an Arm starts no thread, and the two calls below must not start one either. After a
  // real connection the second disconnect() must again be harmless.
  Arm arm(configFor(controller.devicePath()));
  arm.disconnect();
  arm.disconnect();
  EXPECT_EQ(threadCount(), before);
  ASSERT_TRUE(arm.connect());
  arm.disconnect();
  arm.disconnect();
  EXPECT_FALSE(arm.isConnected());
  EXPECT_TRUE(testing::threadCountReaches(before));
}

TEST(ArmLifecycleTest, ConnectToAMissingDeviceFailsAndCanBeRetried) {
  ControllerStandIn controller;
  // The process id in the name keeps test processes running at the same time out of each other's
  // directories.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tavrin-lifecycle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto device = dir / "ttyLATER";
  // create_directories() accepts a directory that already exists, so a link left in it has to go:
  // the first two connects need the path to be missing.
  std::filesystem::remove(device);

  const size_t before = threadCount();
  Arm arm(configFor(device.string()));
  EXPECT_FALSE(arm.connect());
  EXPECT_FALSE(arm.isConnected());
  EXPECT_FALSE(arm.connect());
  // Neither failed attempt may leave a worker or I/O thread behind.
  EXPECT_EQ(threadCount(), before);

  std::filesystem::create_symlink(controller.devicePath(), device);
  EXPECT_TRUE(arm.connect());
  arm.disconnect();
  std::filesystem::remove_all(dir);
}

TEST(ArmLifecycleTest, LastConnectErrorSaysWhyConnectFailedUntilOneSucceeds) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavrin-connect-error-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto regular = dir / "not-a-tty";
  {
    std::ofstream(regular) << "plain bytes";
  }
  struct ErrorCase {
    const char* name;
    std::string device;
    std::error_code expected;
  };
  // Comparing two error_code values checks number and category, so each case needs the exact
  // system code. The name with a NUL byte passes its length, 11, because a string built from the
  // literal alone would end at "/dev/tty".
  const ErrorCase kCases[] = {
      {"missing path", (dir / "ttyMISSING").string(), {ENOENT, std::system_category()}},
      {"directory", dir.string(), {EISDIR, std::system_category()}},
      {"regular file", regular.string(), {ENOTTY, std::system_category()}},
      {"empty name", "", {ENOENT, std::system_category()}},
      {"name with a NUL byte", std::string("/dev/tty\0S0", 11), SerialError::InvalidArgument},
  };
  ControllerStandIn controller;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Arm arm(configFor(c.device));
    // A new Arm has no error to report; the error appears only with the first failed connect.
    EXPECT_FALSE(arm.lastConnectError());
    EXPECT_FALSE(arm.connect());
    EXPECT_EQ(arm.lastConnectError(), c.expected) << arm.lastConnectError().message();
    // A repeated failure must report the same cause again, not an empty error or one left over
    // from cleaning up the first attempt.
    EXPECT_FALSE(arm.connect());
    EXPECT_EQ(arm.lastConnectError(), c.expected);
  }
  // A later success clears it.
  const auto device = dir / "ttyLATER";
  Arm arm(configFor(device.string()));
  EXPECT_FALSE(arm.connect());
  // Comparing with std::errc tests the portable condition, which ENOENT in the system category
  // maps to.
  EXPECT_EQ(arm.lastConnectError(), std::errc::no_such_file_or_directory);
  std::filesystem::create_symlink(controller.devicePath(), device);
  EXPECT_TRUE(arm.connect());
  EXPECT_FALSE(arm.lastConnectError());
  arm.disconnect();
  // An ordinary disconnect is not a connect failure, so the error stays clear.
  EXPECT_FALSE(arm.lastConnectError());
  std::filesystem::remove_all(dir);
}

// Two programs on one arm split its telemetry and take each other's answers: the second one's
// connect fails instead, with the first's stream left whole.
TEST(ArmLifecycleTest, ASecondArmOnAHeldDeviceFailsBusyAndTakesNothingFromTheFirst) {
  ControllerStandIn controller;
  Arm first(configFor(controller.devicePath()));
  ASSERT_TRUE(first.connect());
  Arm second(configFor(controller.devicePath()));
  // Counted with the first arm already connected, so its threads are in the baseline and the
  // refused connect must add none.
  const size_t threads = threadCount();

  EXPECT_FALSE(second.connect());
  EXPECT_EQ(second.lastConnectError(), std::error_code(EBUSY, std::system_category()))
      << second.lastConnectError().message();
  // Both arms live in this process, so the lock has to keep them apart even here, and the holder
  // reported is the test itself.
  EXPECT_EQ(deviceHolder(controller.devicePath()),
            "pid " + std::to_string(::getpid()) + " (this process)");
  EXPECT_EQ(threadCount(), threads);

  constexpr uint32_t kStatuses = 200;
  // The statuses are numbered 1 to 200 without a break. If the second arm had read even one from
  // the device, the first would count fewer than 200 received and show a gap.
  for (uint32_t seq = 1; seq <= kStatuses; ++seq) {
    controller.send(command::ArmStatus, testing::armStatusPayload(seq));
  }
  ASSERT_TRUE(testing::eventually([&] { return first.getArmStatus().seq == kStatuses; }));
  const LinkStats stats = first.linkStats();
  EXPECT_EQ(stats.arm_status_received, kStatuses);
  EXPECT_EQ(stats.arm_status_gaps, 0u);
  EXPECT_EQ(second.linkStats().bytes_received, 0u);
}

// The lock lasts as long as the connection: disconnecting or destroying the arm lets the next
// program in, and the one that let go is then refused in turn.
TEST(ArmLifecycleTest, DisconnectLetsGoOfTheDevice) {
  ControllerStandIn controller;
  Arm first(configFor(controller.devicePath()));
  Arm second(configFor(controller.devicePath()));
  ASSERT_TRUE(first.connect());
  EXPECT_FALSE(second.connect());
  first.disconnect();
  ASSERT_TRUE(second.connect()) << second.lastConnectError().message();
  EXPECT_FALSE(first.connect());
  EXPECT_EQ(first.lastConnectError(), std::errc::device_or_resource_busy);
  {
    // This arm is still connected when its scope ends, so its destructor has to release the
    // device. If it didn't, the last connect() of the test would be refused as busy.
    Arm third(configFor(controller.devicePath()));
    second.disconnect();
    ASSERT_TRUE(third.connect());
  }
  EXPECT_TRUE(first.connect()) << first.lastConnectError().message();
}

TEST(ArmLifecycleTest, AnArmThatSharesTheDeviceNeitherTakesNorHeedsTheLock) {
  struct ShareCase {
    const char* name;
    bool first_exclusive;
    bool second_exclusive;
    bool second_connects;
  };
  // Only two exclusive arms collide. In the third case the first arm holds no lock, so the
  // exclusive second one can take it although the device is already open.
  const ShareCase kCases[] = {
      {"both exclusive", true, true, false},
      {"the second shares", true, false, true},
      {"the first shares", false, true, true},
      {"both share", false, false, true},
  };
  ControllerStandIn controller;
  for (const auto& c : kCases) {
    // Both arms are destroyed at the end of each pass, so the next case starts with the device
    // free.
    SCOPED_TRACE(c.name);
    Arm::Config config = configFor(controller.devicePath());
    config.exclusive = c.first_exclusive;
    Arm first(config);
    config.exclusive = c.second_exclusive;
    Arm second(config);
    ASSERT_TRUE(first.connect());
    EXPECT_EQ(second.connect(), c.second_connects) << second.lastConnectError().message();
    // A holder is found when at least one arm is exclusive, whichever of the two it is; only when
    // both share is there none.
    EXPECT_EQ(deviceHolder(controller.devicePath()).empty(),
              !c.first_exclusive && !c.second_exclusive);
  }
}

// A process at its thread limit: connect reports it like a device that cannot be opened,
// leaves nothing running, and succeeds once threads can start again.
TEST(ArmLifecycleTest, ConnectReportsThreadsThatCannotStartInsteadOfThrowing) {
  ControllerStandIn controller;
  Arm arm(configFor(controller.devicePath()));
  const size_t threads = threadCount();
  {
    const testing::NoThreadCanStart no_threads;
    // Starts as true so that the check below passes only if connect() really returned false. Had
    // it thrown, the assignment would not have happened.
    bool connected = true;
    EXPECT_NO_THROW(connected = arm.connect());
    EXPECT_FALSE(connected);
  }
  EXPECT_EQ(arm.lastConnectError(), std::errc::resource_unavailable_try_again);
  EXPECT_FALSE(arm.isConnected());
  EXPECT_EQ(threadCount(), threads);
  // The same Arm is used again once threads can start, which shows that the failed attempt left it
  // in a usable state.
  ASSERT_TRUE(arm.connect());
  EXPECT_FALSE(arm.lastConnectError());
}

TEST(ArmLifecycleTest, ReconnectStartsTheSequenceByteAtZero) {
  ControllerStandIn controller;
  controller.startResponding(answerAll);
  Arm arm(configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());
  ASSERT_TRUE(arm.homeAll(5s));
  ASSERT_TRUE(arm.clearFaults(5s));
  arm.disconnect();
  ASSERT_TRUE(arm.connect());
  ASSERT_TRUE(arm.homeAll(5s));
  // The frames are homeAll with sequence 0, clearFaults with 1, and the homeAll after reconnecting
  // with 0 again. The new request id is checked only for its range, 1 to 0x7FFFFFFF, not for
  // following the earlier ones.
  const auto frames = controller.received();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].seq, 1);
  EXPECT_EQ(frames[2].seq, 0);
  EXPECT_GE(testing::requestIdIn(frames[2]), 1u);
  EXPECT_LE(testing::requestIdIn(frames[2]), 0x7FFFFFFFu);
}

TEST(ArmLifecycleTest, DisconnectWakesTheIdleWorker) {
  ControllerStandIn controller;
  Arm arm(configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());
  arm.emergencyStop();
  ASSERT_TRUE(controller.readFrame());  // the worker has cycled and now idles
  const auto start = std::chrono::steady_clock::now();
  arm.disconnect();
  // An idle worker with no request pending sleeps until woken: without the wake-up this
  // disconnect would never return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

class WorkerTest : public ::testing::Test {
 protected:
  ControllerStandIn controller;
  testing::ArmImpl impl{
      configFor(controller.devicePath())};  // joins the worker before the above go
};

TEST_F(WorkerTest, TasksRunInOrderOnTheWorkerThread) {
  ASSERT_TRUE(impl.connect());
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  // Holding the worker lets all ten tasks queue up before the first one runs. Otherwise each might
  // run as soon as it was posted, and the order would prove little about the queue.
  HeldWorker held(impl);
  for (int i = 0; i < 10; ++i) {
    impl.post([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      // The vectors have no lock of their own. Setting the promise in the last task and waiting
      // for it in the test makes all earlier writes visible to the test thread.
      if (i == 9) done.set_value();
    });
  }
  held.release();
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(WorkerTest, LaterStreamingCommandReplacesAnEarlierOneOfAnotherKind) {
  const float zeros[6] = {};
  // Both commands are made before connecting, so neither can go out at once and the second meets
  // the first still waiting.
  impl.sendMitCommand(zeros, zeros, zeros, zeros, zeros, 1);
  impl.sendVelocityCommand(zeros, 0x3F);
  ASSERT_TRUE(impl.connect());
  const auto first = controller.readFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command_id, command::VelocityCommand);
  EXPECT_EQ(first->seq, 0);
  // The counter in the payload is stored low byte first and moves on with each command made, so
  // the replaced command used up 0. The sequence byte above counts frames sent and is still 0.
  EXPECT_EQ(first->payload[25] | (first->payload[26] << 8), 1);  // one after the MIT command

  // The MIT command is gone for good: the next frame is the marker sent after it.
  impl.emergencyStop();
  const auto next = controller.readFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->command_id, command::EmergencyStop);
}

// A streaming call does not wait for a worker busy with a task: it writes its frame itself.
TEST_F(WorkerTest, StreamingCallsGoOutWhileTheWorkerIsBusy) {
  ASSERT_TRUE(impl.connect());
  const float zeros[6] = {};
  HeldWorker held(impl);
  impl.sendMitCommand(zeros, zeros, zeros, zeros, zeros, 1);
  impl.emergencyStop();
  // Both frames are read before release(), while the worker is still held, so they can't have
  // waited for it to come free.
  const auto first = controller.readFrame();
  const auto second = controller.readFrame();
  held.release();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->command_id, command::MitCommand);
  EXPECT_EQ(second->raw, (Bytes{0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5}));
}

TEST_F(WorkerTest, WorkSetWhileDisconnectedGoesOutAfterTheNextConnect) {
  const float q[6] = {1, 2, 3, 4, 5, 6};
  bool task_ran = false;
  impl.post([&] { task_ran = true; });
  impl.sendPosvelCommand(q, q, 0x01);
  impl.emergencyStop();
  ASSERT_TRUE(impl.connect());
  const auto first = controller.readFrame();
  const auto second = controller.readFrame();
  ASSERT_TRUE(first && second);
  // The stop was requested last but goes out first: it overtakes the waiting position command.
  EXPECT_EQ(first->command_id, command::EmergencyStop);
  EXPECT_EQ(second->command_id, command::PosvelCommand);
  // task_ran is a plain bool written on the worker thread, so it is read only after disconnect()
  // has ended that thread.
  impl.disconnect();
  EXPECT_TRUE(task_ran);
}

// However many commands a program makes while the arm is away, only the latest gripper command
// and one emergency stop are waiting when it comes back: nothing stale floods the arm.
TEST_F(WorkerTest, OnlyTheLatestGripperCommandAndOneStopWaitForTheNextConnect) {
  // More than 65536 calls, so that the 16-bit command counter checked at the end wraps round. The
  // loop also asks for 1000 emergency stops, of which one may go out.
  constexpr int kCalls = 100000;
  for (int i = 0; i < kCalls; ++i) {
    impl.sendGripperCommand(static_cast<float>(i), 0, 0, 0, 0, 1);
    if (i % 100 == 0) impl.emergencyStop();
  }
  ASSERT_TRUE(impl.connect());
  std::vector<WireFrame> frames;
  // Reading goes on until nothing arrives for 500 ms, which shows that no third frame follows. The
  // limit of ten ends the loop early if the whole backlog were sent.
  while (frames.size() < 10) {
    auto frame = controller.readFrame(500ms);
    if (!frame) break;
    frames.push_back(std::move(*frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].command_id, command::EmergencyStop);
  EXPECT_EQ(frames[1].command_id, command::GripperCommand);
  float q = 0;
  std::memcpy(&q, frames[1].payload.data(), sizeof q);
  // Exact comparison is sound here: a float holds every whole number up to 16777216, and the value
  // is 99999.
  EXPECT_EQ(q, static_cast<float>(kCalls - 1));
  // The first call used counter 0, so the last used 99999, which in 16 bits reads 34463.
  EXPECT_EQ(frames[1].payload[24] | (frames[1].payload[25] << 8), (kCalls - 1) & 0xFFFF);
}

// The arm is never connected, so no worker runs the task and it is still queued when impl is
// destroyed.
TEST(ArmDestructionTest, TasksStillQueuedAreDiscardedUnrun) {
  ControllerStandIn controller;
  bool ran = false;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  {
    testing::ArmImpl impl(configFor(controller.devicePath()));
    impl.post([&ran, token] { ran = true; });
    // Drops the test's own reference. From here only the copy captured by the queued task keeps
    // the token alive, so the weak pointer tells whether that task still exists.
    token.reset();
    EXPECT_FALSE(alive.expired());
  }
  // The token is gone, so the destructor destroyed the task itself, along with what it had
  // captured, and didn't run it first.
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrin::usb
