#include "arm/arm_impl.h"

namespace tavrin::usb {

bool Arm::Impl::hasWork() const {
  if (!running.load(std::memory_order_relaxed) || commands.pending()) return true;
  // No connection: the device is gone, and only tasks, commands and the stop need the worker.
  const Connection* c = commands.connection();
  return c && (c->lost() || c->writable() || c->link().receiveRing().buffered() > 0 ||
               c->link().requests().hasSendable());
}

void Arm::Impl::workerLoop() {
  while (running.load(std::memory_order_acquire)) {
    Connection* connection = commands.connection();
    if (connection && connection->takeLost()) {
      if (config.auto_reconnect) {
        dropLostDevice();
        continue;
      }
      // Without auto_reconnect the dead device stays open until disconnect(). What it sent
      // before it went is read first, so that no status of it comes after the loss.
      connection->link().poll(std::chrono::steady_clock::now());
      status.connectionLost();
    }
    if (!connection) {
      awaitDevice();
      continue;
    }
    commands.flushOutput(std::chrono::steady_clock::now());
    tasks.runAll();
    commands.writePending();
    const auto polled = std::chrono::steady_clock::now();
    connection->link().poll(polled);
    link_events.sample(link_counters, recorder, polled);
    // Sleeps until there is work: a task, a command, received bytes, room on a full device,
    // the end of a request attempt, or the stop.
    tasks.waitUntil(connection->link().nextDeadline(), [this] { return hasWork(); });
  }
  // A disconnect from another thread answers the requests under way now, so their callers do
  // not wait out their time-outs on a link that is closing.
  if (Connection* connection = commands.connection()) {
    connection->link().requests().failAll(SessionError::Timeout);
  }
}

}  // namespace tavrin::usb
