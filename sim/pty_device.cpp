#include "sim/pty_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "sim/raw_pty.h"

namespace tavrin::sim {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

// A symlink appears at `link` at once or not at all, so a host never opens a half-made one.
void replaceSymlink(const std::string& target, const std::string& link) {
  struct stat existing{};
  if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    errno = EEXIST;
    throwErrno("--link " + link + " exists and is not a symlink");
  }
  const std::string temporary = link + ".tmp" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) throwErrno("symlink " + link);
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno("rename to " + link);
  }
}

}  // namespace

PtyDevice::PtyDevice(const std::string& link) {
  RawPty pty = openRawPty();
  ::close(pty.device_fd);
  controller_fd_ = pty.controller_fd;
  path_ = std::move(pty.device_path);
  if (link.empty()) return;
  try {
    replaceSymlink(path_, link);
    link_ = link;
  } catch (...) {
    ::close(controller_fd_);
    throw;
  }
}

PtyDevice::~PtyDevice() {
  if (!link_.empty()) {
    // Leave the link alone if a newer simulator has taken it over meanwhile.
    char target[256] = {};
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && path_ == std::string(target, static_cast<size_t>(n))) ::unlink(link_.c_str());
  }
  ::close(controller_fd_);
}

}  // namespace tavrin::sim
