#pragma once

#include <filesystem>
#include <optional>

#include "support/controller_stand_in.h"

namespace tavrin::usb::testing {

// A device the test plugs in and pulls out: a link in a directory of its own, as a by-id name
// is. Pulling it out removes the link and closes the controller's side, so the arm's reads fail;
// plugging it in makes a new pseudo-terminal and points the link at it. An arm using it must be
// gone before it is.
class PluggableDevice {
 public:
  PluggableDevice();
  ~PluggableDevice();
  PluggableDevice(const PluggableDevice&) = delete;
  PluggableDevice& operator=(const PluggableDevice&) = delete;

  // The path an arm opens.
  std::string path() const { return link.string(); }
  ControllerStandIn& plugIn();
  void pullOut();
  // The controller of the last plugIn(); not after the first pullOut() before a plugIn().
  ControllerStandIn& controller() { return *stand_in; }

 private:
  std::filesystem::path dir;
  std::filesystem::path link;
  std::optional<ControllerStandIn> stand_in;
};

}  // namespace tavrin::usb::testing
