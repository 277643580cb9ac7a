#include "serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "serial/serial_error.h"
#include "support/no_thread_can_start.h"
#include "support/pty_pair.h"
#include "support/serial_port_seam.h"
#include "support/thread_count.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;
using testing::SerialPortSeam;
using testing::threadCount;
using Bytes = std::vector<uint8_t>;

constexpr std::chrono::milliseconds kDeadline = 10s;

const Bytes kFrame = {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5};
const Bytes kOtherFrame = {0xa5, 0x02, 0x00, 0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x7e, 0x11};

// Bytes in a 251-long cycle, so a lost, repeated or reordered 4096-byte chunk shows.
Bytes pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Entries of a /proc directory: this process's threads or descriptors.
size_t countEntries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

size_t descriptorCount() {
  return countEntries("/proc/self/fd");
}

// Collects what the receive callback is given, on the I/O thread, for the test thread.
class ByteSink {
 public:
  SerialPort::ReceiveCallback callback() {
    return [this](std::span<const uint8_t> chunk) { add(chunk); };
  }

  bool waitForSize(size_t n, std::chrono::milliseconds deadline = kDeadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return bytes_.size() >= n; });
  }

  Bytes bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  size_t largestChunk() const {
    std::lock_guard lock(mutex_);
    return largest_chunk_;
  }

 private:
  void add(std::span<const uint8_t> chunk) {
    {
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
      largest_chunk_ = std::max(largest_chunk_, chunk.size());
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Bytes bytes_;               // guarded by mutex_
  size_t largest_chunk_ = 0;  // guarded by mutex_
};

SerialPort::Options defaultOptions() {
  return SerialPort::Options().setBaudRate(115200);
}

class SerialPortTest : public ::testing::Test {
 protected:
  std::optional<SerialPort> openPort(SerialPort::Options options = defaultOptions()) {
    auto result = SerialPort::open(options, pty_.devicePath());
    EXPECT_FALSE(result.error) << result.error.message();
    return std::move(result.port);
  }

  // Bytes waiting in the device's input queue, which nobody has read yet.
  static size_t queuedInput(int fd) {
    int queued = -1;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &queued), 0);
    return static_cast<size_t>(queued);
  }

  // The controller's bytes reach the device's queue shortly after its write returns.
  static bool waitForQueuedInput(int fd, size_t n) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (queuedInput(fd) != n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  PtyPair pty_;
};

TEST(SerialPortOpenTest, MissingDeviceReturnsPlatformErrorAndStartsNoThread) {
  const size_t threads = threadCount();
  const size_t descriptors = descriptorCount();

  auto result = SerialPort::open(defaultOptions(), "/dev/tavrin-test-no-such-device");

  EXPECT_FALSE(result.port);
  EXPECT_EQ(result.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(&result.error.category(), &std::system_category());
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(descriptorCount(), descriptors);
}

TEST_F(SerialPortTest, NoIoThreadFailsWithTryAgainInsteadOfThrowingAndLeavesNothingOpen) {
  const size_t threads = threadCount();
  const size_t descriptors = descriptorCount();

  std::optional<SerialPort::OpenResult> result;
  {
    const testing::NoThreadCanStart no_threads;
    const auto start_thread = [] { std::thread([] {}).join(); };
    ASSERT_THROW(start_thread(), std::system_error);
    result.emplace(SerialPort::open(defaultOptions(), pty_.devicePath()));
  }

  EXPECT_FALSE(result->port);
  EXPECT_EQ(result->error, std::errc::resource_unavailable_try_again);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(descriptorCount(), descriptors);
}

// The part before the NUL names a device that exists: opening it would be opening another
// device than the one named.
TEST_F(SerialPortTest, NameWithANulByteOpensNothing) {
  const size_t threads = threadCount();
  const size_t descriptors = descriptorCount();
  std::string device = pty_.devicePath();
  device += '\0';
  device += "/dev/tavrin-test-no-such-device";

  auto result = SerialPort::open(defaultOptions(), device);

  EXPECT_FALSE(result.port);
  EXPECT_EQ(result.error, SerialError::InvalidArgument);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(descriptorCount(), descriptors);
}

TEST_F(SerialPortTest, RefusedBaudRateClosesTheDeviceAndStartsNoThread) {
  for (const int baud : {12345, -9600}) {
    SCOPED_TRACE(baud);
    const size_t threads = threadCount();
    const size_t descriptors = descriptorCount();

    auto result = SerialPort::open(SerialPort::Options().setBaudRate(baud), pty_.devicePath());

    EXPECT_FALSE(result.port);
    EXPECT_EQ(result.error, std::errc::invalid_argument);
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(descriptorCount(), descriptors);
  }
}

// The pty driver forces PARENB off, so parity shows in the input flags (checked: INPCK on and
// IGNPAR off) and in PARODD. Every case starts from a line preset to odd parity, so a parity
// that was never applied shows too.
TEST(SerialPortOpenTest, LineSettingsFollowOptions) {
  struct LineCase {
    const char* name;
    int baud_rate;
    SerialPort::Parity parity;
    speed_t speed;
    bool checked;
    bool odd;
  };
  const LineCase kCases[] = {
      {"none", 9600, SerialPort::Parity::None, B9600, false, false},
      {"odd", 115200, SerialPort::Parity::Odd, B115200, true, true},
      {"even", 57600, SerialPort::Parity::Even, B57600, true, false},
      {"value 7", 230400, static_cast<SerialPort::Parity>(7), B230400, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PtyPair pty;
    termios preset{};
    ASSERT_EQ(::tcgetattr(pty.controllerFd(), &preset), 0);
    preset.c_cflag |= PARENB | PARODD;
    preset.c_iflag |= INPCK;
    ASSERT_EQ(::tcsetattr(pty.controllerFd(), TCSANOW, &preset), 0);

    auto result = SerialPort::open(
        SerialPort::Options().setBaudRate(c.baud_rate).setParity(c.parity), pty.devicePath());
    ASSERT_TRUE(result.port) << result.error.message();

    termios line{};
    ASSERT_EQ(::tcgetattr(SerialPortSeam::nativeHandle(*result.port), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), c.speed);
    EXPECT_EQ(::cfgetispeed(&line), c.speed);
    EXPECT_EQ((line.c_iflag & INPCK) != 0 && (line.c_iflag & IGNPAR) == 0, c.checked);
    EXPECT_EQ((line.c_cflag & PARODD) != 0, c.odd);
  }
}

// A child process the program starts must not inherit the arm's device: it would keep the
// device open after disconnect. Both descriptors on the device count, the read-write one and the
// one that watches for room, and so does everything else the port opens.
TEST_F(SerialPortTest, EveryDescriptorThePortOpensIsCloseOnExec) {
  std::set<int> before;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    before.insert(std::stoi(entry.path().filename().string()));
  }
  auto port = openPort();
  ASSERT_TRUE(port);

  const auto device = std::filesystem::canonical(pty_.devicePath());
  size_t on_device = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (before.count(fd) != 0) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the directory listing's own descriptor, closed by now
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    SCOPED_TRACE(target.string());
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    if (!error && target == device) ++on_device;
  }
  EXPECT_EQ(on_device, 2u);
}

// A second program on the arm's device would split its telemetry and answers with the first:
// the port takes the device to itself, and the next one is refused before it writes a byte or
// changes a setting, so the holder's line stays exactly as it set it.
TEST_F(SerialPortTest, HeldDeviceIsRefusedBusyBeforeItsLineIsTouched) {
  auto first = openPort(defaultOptions());
  ASSERT_TRUE(first);
  const size_t threads = threadCount();
  const size_t descriptors = descriptorCount();

  auto second = SerialPort::open(SerialPort::Options().setBaudRate(9600), pty_.devicePath());

  EXPECT_FALSE(second.port);
  EXPECT_EQ(second.error, std::error_code(EBUSY, std::system_category())) << second.error.message();
  EXPECT_EQ(second.error, std::errc::device_or_resource_busy);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(descriptorCount(), descriptors);
  termios line{};
  ASSERT_EQ(::tcgetattr(SerialPortSeam::nativeHandle(*first), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));

  // Closing the holder lets go of the device, for the next program or for this one again.
  first.reset();
  EXPECT_TRUE(openPort(SerialPort::Options().setBaudRate(9600)));
}

// A program the arm's program starts (a shell command, a helper) must not keep the arm locked
// once the port is closed: the lock goes with descriptors no child inherits.
TEST_F(SerialPortTest, AChildProcessKeepsNoLockOnTheDeviceAfterThePortCloses) {
  auto port = openPort();
  ASSERT_TRUE(port);
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* const argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  port.reset();

  const int own = ::open(pty_.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  // posix_spawn returns once the child's exec has begun, which may be just before the exec
  // closes the child's close-on-exec descriptors: a lock the child kept would last its minute.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  bool locked = false;
  while (!(locked = ::flock(own, LOCK_EX | LOCK_NB) == 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(locked) << std::strerror(errno);
  ::close(own);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The lock is the one serial tools share (flock), whoever takes it; a port opened with
// exclusive off neither takes it nor heeds it.
TEST_F(SerialPortTest, ExclusiveOpenTakesAndHeedsTheSharedLockAndASharedOneNeither) {
  struct LockCase {
    const char* name;
    bool test_holds;     // the test has its own descriptor on the device locked first
    bool exclusive;      // the port's option
    bool port_opens;     // the port opens
    bool test_can_lock;  // with the port open, the test's own descriptor can take the lock
  };
  const LockCase kCases[] = {
      {"exclusive on a free device", false, true, true, false},
      {"exclusive on a held device", true, true, false, false},
      {"shared on a free device", false, false, true, true},
      {"shared on a held device", true, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int own = ::open(pty_.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    if (c.test_holds) {
      ASSERT_EQ(::flock(own, LOCK_EX | LOCK_NB), 0);
    }

    auto result = SerialPort::open(defaultOptions().setExclusive(c.exclusive), pty_.devicePath());
    EXPECT_EQ(result.port.has_value(), c.port_opens) << result.error.message();
    if (!c.port_opens) {
      EXPECT_EQ(result.error, std::errc::device_or_resource_busy);
    }
    if (result.port && !c.test_holds) {
      EXPECT_EQ(::flock(own, LOCK_EX | LOCK_NB) == 0, c.test_can_lock);
    }
    ::close(own);
  }
}

TEST_F(SerialPortTest, ControllerBytesArriveInOrderThroughTheCallback) {
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(sink.callback());

  const Bytes bulk = pattern(64 * 1024);
  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(pty_.write(bulk, kDeadline));

  const Bytes expected = concat(kFrame, bulk);
  ASSERT_TRUE(sink.waitForSize(expected.size()));
  EXPECT_EQ(sink.bytes(), expected);
  EXPECT_LE(sink.largestChunk(), SerialPort::kReadBufferSize);
}

TEST_F(SerialPortTest, WriteReachesTheController) {
  auto port = openPort();
  ASSERT_TRUE(port);

  EXPECT_FALSE(SerialPortSeam::write(*port, {}));
  EXPECT_FALSE(SerialPortSeam::write(*port, kFrame));

  EXPECT_EQ(pty_.readExactly(kFrame.size(), kDeadline), kFrame);
}

TEST_F(SerialPortTest, WritesRunBesideReads) {
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(sink.callback());

  const Bytes inbound = pattern(64 * 1024);
  const Bytes outbound(inbound.rbegin(), inbound.rend());
  std::error_code write_error;
  std::thread worker([&] { write_error = SerialPortSeam::write(*port, outbound); });
  std::thread controller([&] { EXPECT_TRUE(pty_.write(inbound, kDeadline)); });

  const Bytes received = pty_.readExactly(outbound.size(), kDeadline);
  EXPECT_EQ(received, outbound);
  if (received.size() != outbound.size()) {
    pty_.closeController();  // unblocks the worker's write so the test fails instead of hanging
  }
  worker.join();
  controller.join();
  EXPECT_FALSE(write_error) << write_error.message();
  ASSERT_TRUE(sink.waitForSize(inbound.size()));
  EXPECT_EQ(sink.bytes(), inbound);
}

TEST_F(SerialPortTest, WriteOnMovedFromPortReportsDeviceDisconnected) {
  auto port = openPort();
  ASSERT_TRUE(port);
  SerialPort owner = std::move(*port);

  EXPECT_EQ(SerialPortSeam::write(*port, kFrame), SerialError::DeviceDisconnected);
  EXPECT_EQ(SerialPortSeam::nativeHandle(*port), -1);
  EXPECT_FALSE(SerialPortSeam::write(owner, kFrame));
  EXPECT_EQ(pty_.readExactly(kFrame.size(), kDeadline), kFrame);
}

TEST_F(SerialPortTest, MoveAssignmentClosesThePortItReplaces) {
  PtyPair other_pty;
  auto port = openPort();
  auto other = SerialPort::open(defaultOptions(), other_pty.devicePath());
  ASSERT_TRUE(port);
  ASSERT_TRUE(other.port);
  const size_t threads = threadCount();
  const size_t descriptors = descriptorCount();

  *port = std::move(*other.port);

  EXPECT_TRUE(testing::threadCountReaches(threads - 1));
  EXPECT_LT(descriptorCount(), descriptors);
  EXPECT_FALSE(SerialPortSeam::write(*port, kFrame));
  EXPECT_EQ(other_pty.readExactly(kFrame.size(), kDeadline), kFrame);
}

TEST_F(SerialPortTest, EmptyStartReadStartsNoReadLoop) {
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(waitForQueuedInput(SerialPortSeam::nativeHandle(*port), kFrame.size()));

  port->startRead({});
  // A read started now would take the waiting bytes off the queue.
  EXPECT_EQ(queuedInput(SerialPortSeam::nativeHandle(*port)), kFrame.size());

  port->startRead(sink.callback());
  ASSERT_TRUE(pty_.write(kOtherFrame));
  ASSERT_TRUE(sink.waitForSize(kFrame.size() + kOtherFrame.size()));
  EXPECT_EQ(sink.bytes(), concat(kFrame, kOtherFrame));
}

TEST_F(SerialPortTest, EmptyStartReadKeepsTheInstalledCallback) {
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(sink.callback());
  port->startRead({});

  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(sink.waitForSize(kFrame.size()));
  EXPECT_EQ(sink.bytes(), kFrame);
}

// A second outstanding read would share the one buffer and garble or reorder the bulk bytes.
TEST_F(SerialPortTest, SecondStartReadReplacesTheCallbackWithoutASecondRead) {
  ByteSink first;
  ByteSink second;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(first.callback());
  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(first.waitForSize(kFrame.size()));

  port->startRead(second.callback());
  const Bytes bulk = pattern(64 * 1024);
  ASSERT_TRUE(pty_.write(kOtherFrame));
  ASSERT_TRUE(pty_.write(bulk, kDeadline));

  const Bytes expected = concat(kOtherFrame, bulk);
  ASSERT_TRUE(second.waitForSize(expected.size()));
  EXPECT_EQ(second.bytes(), expected);
  EXPECT_EQ(first.bytes(), kFrame);
}

TEST_F(SerialPortTest, DestroyingWhileBytesArriveStopsTheCallback) {
  // The callback owns the probe: once the port has dropped the callback, nothing can call it.
  struct Probe {
    std::atomic<bool> port_gone{false};
    std::atomic<size_t> late_calls{0};
  };
  auto probe = std::make_shared<Probe>();
  ByteSink sink;
  const size_t threads = threadCount();
  std::atomic<bool> stop_writing{false};
  std::thread controller([&] {
    const Bytes chunk = pattern(1024);
    while (!stop_writing.load()) pty_.write(chunk, 20ms);
  });

  auto port = openPort();
  if (port) {
    port->startRead([probe, forward = sink.callback()](std::span<const uint8_t> chunk) {
      if (probe->port_gone.load()) ++probe->late_calls;
      forward(chunk);
    });
    EXPECT_TRUE(sink.waitForSize(16 * 1024));
    port.reset();
    probe->port_gone.store(true);
  }

  EXPECT_EQ(probe.use_count(), 1);
  EXPECT_TRUE(testing::threadCountReaches(threads + 1))
      << "only the controller thread should be left";
  stop_writing.store(true);
  controller.join();
  EXPECT_EQ(probe->late_calls.load(), 0u);
}

// Pulling the device makes every read fail at once. The one-second window here is the
// measurement itself: a loop that re-reads without pausing burns a whole core in it.
TEST_F(SerialPortTest, UnpluggedDeviceNeitherSpinsNorDelaysDestruction) {
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(sink.callback());
  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(sink.waitForSize(kFrame.size()));

  pty_.closeController();
  auto cpuTime = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto cpu_before = cpuTime();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const auto cpu_used = cpuTime() - cpu_before;
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  EXPECT_LT(cpu_used * 4, wall) << "cpu " << cpu_used.count() << " us";

  const auto destroy_start = std::chrono::steady_clock::now();
  port.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroy_start, 2s);
  EXPECT_EQ(sink.bytes(), kFrame);
}

// With a loss callback the first failed read is the device's end: it is reported once, with
// the platform's error, and no read is tried again. A closed port reports nothing.
TEST_F(SerialPortTest, PulledDeviceIsReportedOnceToTheLossCallback) {
  struct LossRecord {
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::error_code> errors;  // guarded by mutex
  };
  auto record = std::make_shared<LossRecord>();
  ByteSink sink;
  auto port = openPort();
  ASSERT_TRUE(port);
  port->startRead(sink.callback(), [record](std::error_code error) {
    {
      std::lock_guard lock(record->mutex);
      record->errors.push_back(error);
    }
    record->reported.notify_all();
  });
  ASSERT_TRUE(pty_.write(kFrame));
  ASSERT_TRUE(sink.waitForSize(kFrame.size()));
  {
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->errors.empty());
  }

  pty_.closeController();
  std::unique_lock lock(record->mutex);
  ASSERT_TRUE(record->reported.wait_for(lock, kDeadline, [&] { return !record->errors.empty(); }));
  // A hung-up terminal reads as the end of the file (a vanished device as EIO).
  EXPECT_TRUE(record->errors[0]) << record->errors[0].message();
  lock.unlock();

  // Without a loss callback the reads would be retried every 20 ms; a second report would
  // arrive well within this (the port's own retry period, many times over).
  const auto later = std::chrono::steady_clock::now() + 200ms;
  lock.lock();
  EXPECT_FALSE(record->reported.wait_until(lock, later, [&] { return record->errors.size() > 1; }));
  lock.unlock();
  port.reset();
  lock.lock();
  EXPECT_EQ(record->errors.size(), 1u);
}

}  // namespace
}  // namespace tavrin::usb
