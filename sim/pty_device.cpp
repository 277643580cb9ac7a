#include "sim/pty_device.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin::sim {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

void makeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throwErrno("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throwErrno("tcsetattr");
}

// A symlink appears at `link` at once or not at all, so a host never opens a half-made one.
void replaceSymlink(const std::string& target, const std::string& link) {
  struct stat existing {};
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
  char name[128] = {};
  int device_fd = -1;
  if (::openpty(&controller_fd_, &device_fd, name, nullptr, nullptr) != 0) throwErrno("openpty");
  path_ = name;
  try {
    makeRaw(controller_fd_);
    makeRaw(device_fd);
    ::close(device_fd);
    device_fd = -1;
    const int flags = ::fcntl(controller_fd_, F_GETFL);
    if (flags < 0 || ::fcntl(controller_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      throwErrno("fcntl");
    }
    if (!link.empty()) {
      replaceSymlink(path_, link);
      link_ = link;
    }
  } catch (...) {
    ::close(controller_fd_);
    if (device_fd >= 0) ::close(device_fd);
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
