/*
 * Builds a connection in dependency order: the port is opened first, then the link, then reading
 * starts, and the output comes last. Received chunks flow from the port's I/O thread into the
 * link's ring, while frames flow from the link through the output to the port. The callbacks hold
 * a raw pointer to the heap object, which stays valid when its unique_ptr is moved to a new owner.
 */
#include "arm/connection.h"

#include <chrono>
#include <span>

#include "arm/request_id_seed.h"
#include "serial/serial_error.h"

namespace tavrin::usb {

std::unique_ptr<Connection> Connection::open(const Settings& settings, LinkCounters& counters,
                                             TaskQueue& worker, std::mutex& output_mutex,
                                             std::error_code& error) {
  error.clear();
  auto opened = SerialPort::open(SerialPort::Options{}
                                     .setBaudRate(settings.baud_rate)
                                     .setParity(SerialPort::Parity::None)
                                     .setRealtimePriority(settings.realtime_priority)
                                     .setExclusive(settings.exclusive),
                                 settings.device);
  if (!opened.port) {
    error = opened.error;
    return nullptr;
  }
  // The private constructor rules out make_unique.
  std::unique_ptr<Connection> c(new Connection);
  Connection* self = c.get();
  // Read before the port is moved out of `opened` below.
  c->io_realtime = opened.port->realtimeActive();

  // One request on the wire at a time. The link's queued frames (requests, acknowledgements) go
  // out through the output under the same lock as the streamed ones.
  c->link_ = std::make_unique<ProtocolLink>(
      1, counters, [self, &output_mutex](const uint8_t* bytes, size_t len) {
        // output_ is still null here, so the link must send nothing until open() has set it.
        std::lock_guard writing(output_mutex);
        return self->output_->writeQueued(bytes, len, std::chrono::steady_clock::now());
      });
  const auto clock_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  c->link_->requests().seed(requestIdSeed(currentThreadId(), static_cast<uint64_t>(clock_ns)));
  c->port.emplace(std::move(*opened.port));

  // The ring outlives the port: close() joins the I/O thread before the link can go.
  self->port->startRead(
      [&ring = self->link_->receiveRing(), &worker](std::span<const uint8_t> chunk) {
        ring.push(chunk);
        worker.wake();
      },
      [self, &worker](std::error_code) {
        self->device_lost.store(true, std::memory_order_release);
        worker.wake();
      });
  self->output_ = std::make_unique<FrameOutput>(
      [self](const uint8_t* bytes, size_t len, std::error_code& write_error) {
        const size_t written =
            self->port->writeSome(std::span<const uint8_t>(bytes, len), write_error);
        // No wake here: for a streaming caller, CommandPath::writeOrWake checks lost() after the
        // write and wakes the worker itself.
        if (meansDeviceGone(write_error)) {
          self->device_lost.store(true, std::memory_order_release);
        }
        return written;
      },
      [self, &worker] {
        self->port->notifyWhenWritable([self, &worker] {
          self->writable_ready.store(true, std::memory_order_relaxed);
          worker.wake();
        });
      },
      counters.output);
  return c;
}

void Connection::close() {
  // Comes before the reset because the output's callbacks dereference the port.
  output_->abandon();
  port.reset();
}

}  // namespace tavrin::usb
