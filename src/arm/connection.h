#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "link/frame_output.h"
#include "link/link_counters.h"
#include "link/protocol_link.h"
#include "link/task_queue.h"
#include "serial/serial_port.h"

namespace tavrin::usb {

// One open device: the serial port, the protocol link that speaks over it and the frame output
// that writes onto it, opened and wired together by open() and closed together by close(), so
// that a reconnect replaces all three at once.
//
// Threads: its owner (the connecting thread while no worker runs, else the worker) opens and
// closes it; the worker runs the link; whoever holds the arm's output mutex writes through
// output(); the port's I/O thread pushes received bytes into the link's ring and raises the two
// flags, which the worker takes.
class Connection {
 public:
  struct Settings {
    std::string device;
    int baud_rate = 0;
    int realtime_priority = 0;  // 0..99, for the port's I/O thread
    bool exclusive = true;      // lock the device against other programs
  };

  // Opens `settings.device` and wires port, link and output, counting into `counters` and
  // waking `worker` for received bytes, room on a full device and a loss. The link writes its
  // queued frames through the output holding `output_mutex`, the arm's output mutex, which must
  // outlive the connection. On failure returns null with the platform's error in `error`
  // (cleared on success; equal to std::errc::device_or_resource_busy when another program holds
  // the device), and leaves nothing open.
  static std::unique_ptr<Connection> open(const Settings& settings, LinkCounters& counters,
                                          TaskQueue& worker, std::mutex& output_mutex,
                                          std::error_code& error);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  // The worker; the connecting thread while no worker runs.
  ProtocolLink& link() { return *link_; }
  const ProtocolLink& link() const { return *link_; }
  FrameOutput& output() { return *output_; }  // holder of the output mutex

  // Whether the port's I/O thread got the real-time scheduling asked for. Its owner.
  bool ioRealtime() const { return io_realtime; }

  // Whether the device was found gone: a failed read, after which the port reads no more, or
  // a device-gone write. The worker, or the holder of the output mutex, either of which keeps
  // the connection from going meanwhile.
  bool lost() const { return device_lost.load(std::memory_order_relaxed); }
  // Worker: lost(), cleared.
  bool takeLost() { return device_lost.exchange(false, std::memory_order_acquire); }
  // Whether the device has room again after the output found it full. Worker.
  bool writable() const { return writable_ready.load(std::memory_order_relaxed); }
  // Worker: writable(), cleared.
  bool takeWritable() { return writable_ready.exchange(false, std::memory_order_relaxed); }

  // Owner, holding the output mutex: gives up what the output still holds and closes the port,
  // which joins its I/O thread, so nothing reaches the link or the flags afterwards. The link
  // stays, for failing the requests it still has.
  void close();

 private:
  Connection() = default;

  // Raised by the I/O thread (a failed read, room on the device) or by a writer whose write
  // found the device gone, and taken by the worker, which TaskQueue::wake() wakes after each
  // store. writable_ready is relaxed, as it publishes no other data; device_lost is raised with
  // release and taken with acquire, so that the worker taking it also sees every byte the I/O
  // thread pushed into the ring before its read failed.
  std::atomic<bool> device_lost{false};
  std::atomic<bool> writable_ready{false};
  bool io_realtime = false;  // set once by open()
  // The worker, or the connecting thread while no worker runs; its ring's push side: I/O thread.
  std::unique_ptr<ProtocolLink> link_;
  std::unique_ptr<FrameOutput> output_;  // holder of the output mutex; set once by open()
  // Set by open(), reset by close(); its writes go through output_. Declared last so that,
  // closed first, its I/O thread stops before the link and the flags it reaches go.
  std::optional<SerialPort> port;
};

}  // namespace tavrin::usb
