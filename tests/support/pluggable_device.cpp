/*
 * Gives a simulated controller a stable path by pointing a symlink in a private directory at
 * whichever pseudo-terminal is current. The process id and a counter keep the directories of
 * parallel processes and of several devices apart.
 */
#include "support/pluggable_device.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace tavrin::usb::testing {

PluggableDevice::PluggableDevice() {
  static std::atomic<int> made{0};
  dir = std::filesystem::temp_directory_path() /
        ("tavrin-device-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  std::filesystem::create_directories(dir);
  link = dir / "arm.tty";
}

PluggableDevice::~PluggableDevice() {
  stand_in.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

ControllerStandIn& PluggableDevice::plugIn() {
  stand_in.emplace();
  // create_symlink fails on an existing name, so a link left by an earlier plugIn() goes first.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(stand_in->devicePath(), link);
  return *stand_in;
}

void PluggableDevice::pullOut() {
  std::filesystem::remove(link);
  stand_in->pty().closeController();
}

}  // namespace tavrin::usb::testing
