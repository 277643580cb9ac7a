#pragma once

#include <pthread.h>

namespace tavrin::usb::testing {

// A default stack larger than the address space keeps every thread started meanwhile from
// starting, as a process at its thread limit or out of memory would; the old default comes back
// at the end.
class NoThreadCanStart {
 public:
  NoThreadCanStart() {
    ::pthread_getattr_default_np(&saved_);
    pthread_attr_t huge_stack;
    ::pthread_attr_init(&huge_stack);
    ::pthread_attr_setstacksize(&huge_stack, size_t{1} << 50);
    ::pthread_setattr_default_np(&huge_stack);
    ::pthread_attr_destroy(&huge_stack);
  }
  ~NoThreadCanStart() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  NoThreadCanStart(const NoThreadCanStart&) = delete;
  NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace tavrin::usb::testing
