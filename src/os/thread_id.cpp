/*
 * Asks the platform for the calling thread's id and returns either platform's type as uint32_t.
 */
#include "os/thread_id.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavrin::usb {

uint32_t osThreadId() {
#ifdef _WIN32
  return static_cast<uint32_t>(::GetCurrentThreadId());
#else
  return static_cast<uint32_t>(::gettid());
#endif
}

}  // namespace tavrin::usb
