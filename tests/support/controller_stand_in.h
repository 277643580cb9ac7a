#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/frame_decoder.h"
#include "support/frames.h"
#include "support/pty_pair.h"

namespace tavrin::usb::testing {

// Plays the controller on a pseudo-terminal: reads the host's frames (checking both
// checksums itself) and writes frames back, either from the test thread or from a
// responder thread that answers each frame as the test tells it.
class ControllerStandIn {
 public:
  using Responder = std::function<std::vector<Bytes>(const WireFrame&)>;
  static constexpr std::chrono::milliseconds kDeadline{5000};

  ControllerStandIn() = default;
  ~ControllerStandIn();
  ControllerStandIn(const ControllerStandIn&) = delete;
  ControllerStandIn& operator=(const ControllerStandIn&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }
  PtyPair& pty() { return pty_; }

  // Next frame from the host; nullopt if none arrives in time. Not while responding.
  std::optional<WireFrame> readFrame(std::chrono::milliseconds deadline = kDeadline);

  void send(uint16_t command_id, const Bytes& payload, uint8_t seq = 0);
  void sendRaw(const Bytes& bytes);

  // Answers every frame from now on on a thread of its own; each frame is also recorded.
  void startResponding(Responder responder);
  void stopResponding();
  // The frames recorded by the responder so far.
  std::vector<WireFrame> received();
  // Bytes that began no valid frame so far: 0 for an intact stream. Not while responding.
  size_t skippedBytes() const { return decoder_.skippedBytes(); }
  // Waits until at least `count` frames were recorded; false on time-out.
  bool waitForReceived(size_t count, std::chrono::milliseconds deadline = kDeadline);

 private:
  PtyPair pty_;
  FrameDecoder decoder_;  // reader thread only
  std::thread responder_thread_;
  bool stop_ = false;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WireFrame> received_;  // guarded by mutex_
};

// Payload of a five-byte response: request id, then a status byte.
Bytes responsePayload(uint32_t request_id, uint8_t status = 0);
uint32_t requestIdIn(const WireFrame& frame);

}  // namespace tavrin::usb::testing
