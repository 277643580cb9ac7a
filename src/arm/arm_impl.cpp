#include "arm/arm_impl.h"

#include "arm/liveness.h"
#include "arm/request_id_seed.h"

namespace tavrin::usb {

Arm::Impl::Impl(Arm::Config config) : config(std::move(config)) {}

Arm::Impl::~Impl() { disconnect(); }

bool Arm::Impl::connect() {
  if (running.load(std::memory_order_acquire)) return true;

  // One request on the wire at a time.
  link = std::make_unique<ProtocolLink>(1);
  const auto clock_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  link->requests().seed(requestIdSeed(currentThreadId(), static_cast<uint64_t>(clock_ns)));
  register_handlers();

  auto opened = SerialPort::open(
      SerialPort::Options{}.setBaudRate(config.baud_rate).setParity(SerialPort::Parity::None),
      config.device);
  if (!opened.port) return false;
  port.emplace(std::move(*opened.port));

  // I/O thread: `link` is only replaced while no port is open, so it is stable here.
  port->startRead([this](std::span<const uint8_t> chunk) { link->receiveRing().push(chunk); });
  link->setWriter([this](const uint8_t* bytes, size_t len) {
    return port && !port->write(std::span<const uint8_t>(bytes, len));
  });

  running.store(true, std::memory_order_release);
  worker = std::thread([this] { workerLoop(); });
  return true;
}

void Arm::Impl::disconnect() {
  running.store(false, std::memory_order_release);
  tasks.notifyAll();
  if (worker.joinable()) worker.join();
  port.reset();
}

bool Arm::Impl::isConnected() const {
  if (!port) return false;
  std::lock_guard lock(status_mutex);
  return statusIsFresh(last_arm_status_time, std::chrono::steady_clock::now());
}

}  // namespace tavrin::usb
