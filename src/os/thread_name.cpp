#include "os/thread_name.h"

#ifndef _WIN32
#include <pthread.h>

#include <cstddef>
#endif

namespace tavrin::usb {

#ifdef _WIN32

void nameThread(const char*) {}

#else

void nameThread(const char* name) {
  // Linux refuses a name longer than 15 characters outright; a shortened one is still useful.
  char kept[16] = {};
  for (size_t i = 0; i + 1 < sizeof kept && name[i] != '\0'; ++i) kept[i] = name[i];
  ::pthread_setname_np(::pthread_self(), kept);
}

#endif

}  // namespace tavrin::usb
