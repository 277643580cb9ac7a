#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace tavrin::usb::testing {

// Lowers this process's largest file size (RLIMIT_FSIZE) to `bytes` for its lifetime, so that a
// write past it fails with EFBIG ("File too large") after writing what fits, as on a full disk;
// SIGXFSZ, which would end the process, is ignored meanwhile. Both are restored at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return ok; }

 private:
  rlimit old_limit{};                  // the test's thread
  void (*old_handler)(int) = nullptr;  // the test's thread
  bool ok = false;                     // the test's thread
};

}  // namespace tavrin::usb::testing
