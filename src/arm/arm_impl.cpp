#include "arm/arm_impl.h"

#include <algorithm>
#include <future>

#include "arm/liveness.h"
#include "arm/request_id_seed.h"
#include "os/thread_name.h"
#include "os/thread_priority.h"
#include "serial/serial_error.h"

namespace tavrin::usb {

Arm::Impl::Impl(Arm::Config config) : config(std::move(config)) {}

Arm::Impl::~Impl() {
  disconnect();
}

bool Arm::Impl::connect() {
  if (running.load(std::memory_order_acquire)) return true;

  {
    std::lock_guard no_streaming_caller(output_mutex);
    last_connect_error = openConnection();
    if (last_connect_error) return false;
    output->padCutFrame(cut_frame_rest);
    cut_frame_rest = 0;
  }

  running.store(true, std::memory_order_release);
  // The worker sits between the I/O thread and the callers, so it runs at the same raised
  // priority, one real-time step below the I/O thread, which must never wait for it. connect
  // returns once the worker has settled its scheduling, so realtimeActive() is known.
  const int io_priority = realtimePriority();
  const int worker_priority = io_priority > 1 ? io_priority - 1 : io_priority;
  std::promise<void> scheduled;
  auto settled = scheduled.get_future();
  worker = std::thread([this, &scheduled, worker_priority] {
    nameThread("tavrin-worker");
    worker_realtime.store(applyThreadPriority(worker_priority), std::memory_order_relaxed);
    scheduled.set_value();
    workerLoop();
  });
  settled.wait();
  return true;
}

int Arm::Impl::realtimePriority() const {
  return std::clamp(config.realtime_priority, 0, 99);
}

std::error_code Arm::Impl::openConnection() {
  auto opened = SerialPort::open(SerialPort::Options{}
                                     .setBaudRate(config.baud_rate)
                                     .setParity(SerialPort::Parity::None)
                                     .setRealtimePriority(realtimePriority()),
                                 config.device);
  if (!opened.port) return opened.error;
  io_realtime.store(opened.port->realtimeActive(), std::memory_order_relaxed);

  // One request on the wire at a time.
  link = std::make_unique<ProtocolLink>(1, link_counters);
  const auto clock_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  link->requests().seed(requestIdSeed(currentThreadId(), static_cast<uint64_t>(clock_ns)));
  registerHandlers();
  port.emplace(std::move(*opened.port));

  // A loss reported by a port closed since belongs to no connection any more.
  device_lost.store(false, std::memory_order_relaxed);
  SerialPort::LossCallback on_lost;
  if (config.auto_reconnect) {
    on_lost = [this](std::error_code) {
      device_lost.store(true, std::memory_order_relaxed);
      tasks.wake();
    };
  }
  // The ring outlives the port: the link is replaced only after the port has closed, which
  // joins the I/O thread.
  port->startRead(
      [&ring = link->receiveRing(), this](std::span<const uint8_t> chunk) {
        ring.push(chunk);
        tasks.wake();
      },
      std::move(on_lost));
  output = std::make_unique<FrameOutput>(
      [this](const uint8_t* bytes, size_t len, std::error_code& error) {
        const size_t written = port->writeSome(std::span<const uint8_t>(bytes, len), error);
        if (config.auto_reconnect && meansDeviceGone(error)) {
          device_lost.store(true, std::memory_order_relaxed);
        }
        return written;
      },
      [this] {
        port->notifyWhenWritable([this] {
          writable_ready.store(true, std::memory_order_relaxed);
          tasks.wake();
        });
      },
      link_counters.output);
  link->setWriter([this](const uint8_t* bytes, size_t len) {
    std::lock_guard writing(output_mutex);
    return output->writeQueued(bytes, len, std::chrono::steady_clock::now());
  });
  port_open.store(true, std::memory_order_relaxed);
  status_gaps.restart();
  connects.add();
  return {};
}

void Arm::Impl::disconnect() {
  running.store(false, std::memory_order_release);
  tasks.wake();
  if (worker.joinable()) worker.join();
  std::lock_guard no_streaming_caller(output_mutex);
  // A worker waiting for a lost device has no output, and no cut frame to finish.
  if (output) {
    cut_frame_rest = output->unfinishedBytes();
    output->abandon();
    output.reset();
  }
  port_open.store(false, std::memory_order_relaxed);
  io_realtime.store(false, std::memory_order_relaxed);
  worker_realtime.store(false, std::memory_order_relaxed);
  port.reset();
}

bool Arm::Impl::isConnected() const {
  if (!port_open.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(status_mutex);
  return statusIsFresh(last_arm_status_time, std::chrono::steady_clock::now());
}

}  // namespace tavrin::usb
