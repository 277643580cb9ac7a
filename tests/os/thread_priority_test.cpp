#include "os/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tavrin::usb {
namespace {

int niceOfThisThread() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Whether a thread of this process may lower its own nice value, which the fallback needs.
bool threadsMayStepUp() {
  bool stepped = false;
  std::thread([&stepped] {
    stepped =
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceOfThisThread() - 1) == 0;
  }).join();
  return stepped;
}

// The real-time request the stand-ins were asked for, on the thread that asked.
thread_local int asked_priority = 0;

bool refuseRealtime(int priority) {
  asked_priority = priority;
  return false;
}

bool grantRealtime(int priority) {
  asked_priority = priority;
  return true;
}

struct PriorityCase {
  const char* name;
  int realtime_priority;
  bool (*use_realtime)(int);
  int asked;  // 0: real time is not asked for at all
  bool realtime;
  int nice_step;
};

// The root the tests run as is never refused real time, so a stand-in refuses it here; the nice
// step that follows is the system's own.
TEST(ThreadPriorityTest, WithoutRealTimeTheThreadGoesOneNiceStepUp) {
  if (!threadsMayStepUp()) {
    GTEST_SKIP() << "this process may not raise a thread's priority (no CAP_SYS_NICE or "
                    "RLIMIT_NICE)";
  }
  const PriorityCase kCases[] = {
      {"refused", 50, refuseRealtime, 50, false, -1},
      {"not asked for", 0, refuseRealtime, 0, false, -1},
      {"granted", 50, grantRealtime, 50, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    bool realtime = false;
    int nice_before = 0;
    int nice_after = 0;
    std::thread([&] {
      nice_before = niceOfThisThread();
      realtime = applyThreadPriority(c.realtime_priority, c.use_realtime);
      nice_after = niceOfThisThread();
      asked = asked_priority;
    }).join();

    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(realtime, c.realtime);
    EXPECT_EQ(nice_after - nice_before, c.nice_step);
  }
}

}  // namespace
}  // namespace tavrin::usb
