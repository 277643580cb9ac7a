#include <system_error>

#include "arm/arm_impl.h"

namespace tavrin::usb {
namespace {

// How often a lost device is looked for again: a replugged device is back within a fraction of
// a second, and five failed opens a second cost nothing measurable.
constexpr std::chrono::milliseconds kReopenInterval{200};

}  // namespace

void Arm::Impl::dropLostDevice() {
  CommandPath::LostConnection lost = commands.dropLost();
  status.connectionLost();
  recorder.event(EventKind::Lost, 0, std::chrono::steady_clock::now());
  // Callers waiting on the lost connection's requests get their answer now (not connected),
  // not at their time-outs; the requests go with the link and are never sent again.
  lost.connection->link().requests().failAll(SessionError::Timeout);
  commands.dropStreamed(lost.stop_unsent);
  next_open_attempt = std::chrono::steady_clock::now() + kReopenInterval;
}

void Arm::Impl::awaitDevice() {
  // Requests posted meanwhile find no connection and fail at once.
  tasks.runAll();
  commands.dropStreamed(false);
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_open_attempt) {
    // A port whose I/O thread cannot start is as good as a device that is not there yet.
    std::error_code error;
    if (auto connection = openConnection(error)) {
      commands.reconnect(std::move(connection));
      return;
    }
    next_open_attempt = now + kReopenInterval;
  }
  tasks.waitUntil(next_open_attempt, [this] { return hasWork(); });
}

}  // namespace tavrin::usb
