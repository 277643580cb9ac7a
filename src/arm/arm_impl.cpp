#include "arm/arm_impl.h"

#include <algorithm>
#include <future>

#include "os/thread_name.h"
#include "os/thread_priority.h"

namespace tavrin::usb {
namespace {

// The I/O thread's real-time priority the config asks for, 0 for none.
int realtimePriority(const Arm::Config& config) {
  return std::clamp(config.realtime_priority, 0, 99);
}

}  // namespace

Arm::Impl::Impl(Arm::Config config) : config(std::move(config)) {}

Arm::Impl::~Impl() {
  // Tasks still queued go with the arm, unrun.
  stopWorker();
}

bool Arm::Impl::connect() {
  if (running.load(std::memory_order_acquire)) return true;
  auto connection = openConnection(last_connect_error);
  if (!connection) return false;
  commands.connect(std::move(connection));

  running.store(true, std::memory_order_release);
  // The worker sits between the I/O thread and the callers, so it runs at the same raised
  // priority, one real-time step below the I/O thread, which must never wait for it. connect
  // returns once the worker has settled its scheduling, so realtimeActive() is known.
  const int io_priority = realtimePriority(config);
  const int worker_priority = io_priority > 1 ? io_priority - 1 : io_priority;
  std::promise<void> scheduled;
  auto settled = scheduled.get_future();
  try {
    worker = std::thread([this, &scheduled, worker_priority] {
      nameThread("tavrin-worker");
      worker_realtime.store(applyThreadPriority(worker_priority), std::memory_order_relaxed);
      scheduled.set_value();
      workerLoop();
    });
  } catch (const std::system_error& failure) {
    // Reported like a device that cannot be opened: nothing is left open or running.
    running.store(false, std::memory_order_release);
    commands.close();
    last_connect_error = failure.code();
    return false;
  }
  settled.wait();
  status.setRunning(true);
  return true;
}

std::unique_ptr<Connection> Arm::Impl::openConnection(std::error_code& error) {
  auto connection = Connection::open({.device = config.device,
                                      .baud_rate = config.baud_rate,
                                      .realtime_priority = realtimePriority(config),
                                      .exclusive = config.exclusive},
                                     link_counters, tasks, commands.outputMutex(), error);
  if (!connection) return nullptr;
  status.attachTo(connection->link());
  service_requests.attachTo(connection->link().requests());
  connects.add();
  recorder.event(EventKind::Connected, static_cast<int64_t>(connects.read()),
                 std::chrono::steady_clock::now());
  return connection;
}

void Arm::Impl::disconnect() {
  stopWorker();
  // Requests the worker never took fail now, with no connection, instead of waiting out their
  // callers' time-outs and going out at a later connect. No worker runs, so this thread may.
  tasks.runAll();
}

void Arm::Impl::stopWorker() {
  running.store(false, std::memory_order_release);
  status.setRunning(false);
  tasks.wake();
  const bool was_running = worker.joinable();
  if (was_running) worker.join();
  commands.close();
  if (was_running) recorder.event(EventKind::Disconnected, 0, std::chrono::steady_clock::now());
  worker_realtime.store(false, std::memory_order_relaxed);
}

bool Arm::Impl::isConnected() const {
  return commands.deviceOpen() && status.isFresh(std::chrono::steady_clock::now());
}

}  // namespace tavrin::usb
