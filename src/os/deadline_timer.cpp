#include "os/deadline_timer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

namespace tavrin::usb {

#ifdef _WIN32

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

DeadlineTimer::DeadlineTimer() {
  handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
  // Windows before 10 1803 knows no high-resolution timer; the plain one still beats Sleep().
  if (handle == nullptr) handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

DeadlineTimer::~DeadlineTimer() {
  if (handle != nullptr) CloseHandle(handle);
}

void DeadlineTimer::sleepUntil(Clock::time_point deadline) {
  const auto remaining = deadline - Clock::now();
  if (remaining <= Clock::duration::zero()) return;
  // Negative: a time relative to now, in 100 ns units.
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() / 100);
  if (due.QuadPart == 0) due.QuadPart = -1;
  if (handle != nullptr && SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(handle, INFINITE);
    return;
  }
  Sleep(
      static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count()));
}

#else

DeadlineTimer::DeadlineTimer() = default;
DeadlineTimer::~DeadlineTimer() = default;

void DeadlineTimer::sleepUntil(Clock::time_point deadline) {
  // The steady clock is CLOCK_MONOTONIC here, so its count is the absolute time to sleep to.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (ns <= 0) return;
  timespec until{};
  until.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

#endif

}  // namespace tavrin::usb
