/*
 * Finds which process holds the flock on a device, in three layers. flockHolder searches text in
 * the form of /proc/locks for one file, describeProcess turns a pid into a readable name from a
 * proc directory, and deviceHolder answers for a real path. The first two are tested on made-up
 * input, the last on pseudo-terminals that this process locks itself.
 */
#include "serial/device_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_pair.h"
#include "tavrin/usb/device_holder.h"

namespace tavrin::usb {
namespace {

using testing::PtyPair;

// The kernel's table as /proc/locks shows it, the file looked for being 00:1b:3.
TEST(DeviceHolderTest, FlockHolderFindsTheHolderOfThatFileAlone) {
  // A holder of 0 stands for no holder found.
  struct TableCase {
    const char* name;
    const char* locks;
    int holder;
  };
  // In "among others" each of the first four lines differs from the wanted lock in one respect or
  // more: 77 and -1 in lock type, 78 in inode, 79 in major number. Only 80 matches throughout.
  const TableCase kCases[] = {
      {"held", "1: FLOCK  ADVISORY  WRITE 10085 00:1b:3 0 EOF\n", 10085},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 77 00:1b:3 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 78 00:1b:4 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 79 01:1b:3 0 EOF\n"
       "4: OFDLCK ADVISORY  READ  -1 00:1b:3 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 80 00:1b:3 0 EOF\n",
       80},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 81 00:1b:3 0 EOF\n", 0},
      {"hex numbers of the file system", "1: FLOCK  ADVISORY  WRITE 82 103:1b:3 0 EOF\n", 0},
      {"pid outside this namespace", "1: FLOCK  ADVISORY  WRITE 0 00:1b:3 0 EOF\n", 0},
      {"no trailing newline", "1: FLOCK  ADVISORY  WRITE 83 00:1b:3 0 EOF", 83},
      {"cut short", "1: FLOCK  ADVISORY  WRITE 84 00:1b", 0},
      {"empty", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flockHolder(c.locks, 0x00, 0x1b, 3), c.holder);
  }
  // The same line does match once the major number is given as 0x103, which is 259; read as
  // decimal, 103 would be 0x67 and miss.
  EXPECT_EQ(flockHolder("1: FLOCK  ADVISORY  WRITE 82 103:1b:3 0 EOF\n", 0x103, 0x1b, 3), 82);
}

class MadeProc : public ::testing::Test {
 protected:
  MadeProc()
      : proc_(std::filesystem::temp_directory_path() /
              ("tavrin-holder-proc-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(proc_);
  }
  ~MadeProc() override { std::filesystem::remove_all(proc_); }

  void process(int pid, const std::string& cmdline, const std::string& comm) {
    const auto dir = proc_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the contents are on file before
    // anything reads them.
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    std::ofstream(dir / "comm") << comm;
  }

  std::filesystem::path proc_;
};

TEST_F(MadeProc, DescribeProcessNamesTheCommandAsTyped) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs between arguments; a plain literal converted to std::string would
  // end after python3.
  process(40, "python3\0control.py\0--rate\0 500\0"s, "python3\n");
  process(41, "", "kworker/0:1\n");
  process(42, "", "");
  process(43, std::string(100, 'x'), "x\n");
  struct DescribeCase {
    int pid;
    std::string shown;
  };
  // An empty cmdline falls back to comm without its newline, and then to "?". The 100 characters
  // of pid 43 are cut to 57 plus "...", 60 in all. Pid 7 has no directory here and is recognised
  // by equalling the last argument.
  const DescribeCase kCases[] = {
      {40, "pid 40 (python3 control.py --rate 500)"},
      {41, "pid 41 (kworker/0:1)"},
      {42, "pid 42 (?)"},
      {44, "pid 44 (?)"},  // ended meanwhile
      {43, "pid 43 (" + std::string(57, 'x') + "...)"},
      {7, "pid 7 (this process)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(describeProcess(proc_.string(), c.pid, 7), c.shown);
  }
}

TEST(DeviceHolderTest, NamesTheProcessHoldingTheLockOnTheDeviceAndNoOtherFile) {
  PtyPair pty;
  PtyPair other;
  EXPECT_EQ(deviceHolder(pty.devicePath()), "");
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
  const int fd = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string own = "pid " + std::to_string(::getpid()) + " (this process)";
  EXPECT_EQ(deviceHolder(pty.devicePath()), own);
  // A link to the device names the same file.
  const auto link =
      std::filesystem::temp_directory_path() / ("tavrin-holder-link-" + std::to_string(::getpid()));
  // create_symlink fails if the name exists, so a leftover link has to go first.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.devicePath(), link);
  EXPECT_EQ(deviceHolder(link.string()), own);
  std::filesystem::remove(link);
  EXPECT_EQ(deviceHolder(other.devicePath()), "");
  EXPECT_EQ(deviceHolder("/dev/tavrin-test-no-such-device"), "");
  // Cut at the NUL, this path would name the device locked above, so an empty answer shows that
  // the whole string counts.
  EXPECT_EQ(deviceHolder(pty.devicePath() + std::string(1, '\0') + "x"), "");
  EXPECT_EQ(deviceHolder(""), "");
  ::close(fd);
  // Closing the descriptor released the flock, so the holder must be gone at once.
  EXPECT_EQ(deviceHolder(pty.devicePath()), "");
}

}  // namespace
}  // namespace tavrin::usb
