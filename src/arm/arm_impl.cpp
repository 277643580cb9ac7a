#include "arm/arm_impl.h"

#include "arm/liveness.h"
#include "arm/request_id_seed.h"

namespace tavrin::usb {

Arm::Impl::Impl(Arm::Config config) : config(std::move(config)) {}

Arm::Impl::~Impl() {
  disconnect();
}

bool Arm::Impl::connect() {
  if (running.load(std::memory_order_acquire)) return true;

  // One request on the wire at a time.
  link = std::make_unique<ProtocolLink>(1, link_counters);
  const auto clock_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  link->requests().seed(requestIdSeed(currentThreadId(), static_cast<uint64_t>(clock_ns)));
  registerHandlers();

  auto opened = SerialPort::open(
      SerialPort::Options{}.setBaudRate(config.baud_rate).setParity(SerialPort::Parity::None),
      config.device);
  if (!opened.port) return false;
  port.emplace(std::move(*opened.port));

  // The ring outlives the port: the link is replaced only after the port has closed, which
  // joins the I/O thread.
  port->startRead([&ring = link->receiveRing(), this](std::span<const uint8_t> chunk) {
    ring.push(chunk);
    tasks.wake();
  });
  output = std::make_unique<FrameOutput>(
      [this](const uint8_t* bytes, size_t len, std::error_code& error) {
        return port->writeSome(std::span<const uint8_t>(bytes, len), error);
      },
      [this] {
        port->notifyWhenWritable([this] {
          writable_ready.store(true, std::memory_order_relaxed);
          tasks.wake();
        });
      },
      link_counters.output);
  output->padCutFrame(cut_frame_rest);
  cut_frame_rest = 0;
  link->setWriter([this](const uint8_t* bytes, size_t len) {
    return output->writeQueued(bytes, len, std::chrono::steady_clock::now());
  });
  port_open.store(true, std::memory_order_relaxed);
  status_gaps.restart();
  connects.add();

  running.store(true, std::memory_order_release);
  worker = std::thread([this] { workerLoop(); });
  return true;
}

void Arm::Impl::disconnect() {
  running.store(false, std::memory_order_release);
  tasks.wake();
  if (worker.joinable()) {
    worker.join();
    cut_frame_rest = output->unfinishedBytes();
    output->abandon();
  }
  port_open.store(false, std::memory_order_relaxed);
  port.reset();
}

bool Arm::Impl::isConnected() const {
  if (!port_open.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(status_mutex);
  return statusIsFresh(last_arm_status_time, std::chrono::steady_clock::now());
}

}  // namespace tavrin::usb
