#include "os/thread_priority.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tavrin::usb {

#ifdef _WIN32

void raiseThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

// Windows' real-time class needs the whole process in REALTIME_PRIORITY_CLASS, which is not a
// library's to change.
bool useRealtimePriority(int) {
  return false;
}

#else

void raiseThreadPriority() {
  // Linux keeps a nice value per thread, addressed by its id.
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) {
    ::setpriority(PRIO_PROCESS, tid, nice - 1);
  }
}

bool useRealtimePriority(int priority) {
  sched_param param{};
  param.sched_priority = std::clamp(priority, 1, 99);
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

#endif

bool applyThreadPriority(int realtime_priority, bool (*use_realtime)(int)) {
  if (realtime_priority > 0 && use_realtime(realtime_priority)) return true;
  raiseThreadPriority();
  return false;
}

}  // namespace tavrin::usb
