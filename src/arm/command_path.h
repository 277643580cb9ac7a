#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "arm/connection.h"
#include "arm/time_step.h"
#include "link/command_slot.h"
#include "link/task_queue.h"
#include "recording/record_sink.h"
#include "recording/streamed_records.h"

namespace tavrin::usb {

// The way every frame takes to the device, and the one place that decides who writes it.
//
// Only the holder of output_mutex writes to the device, through the current connection's
// output. A streamed command is stored in the slot and then written by the calling thread itself
// when it gets output_mutex at once while the arm runs with a device open: waking the worker
// would cost a scheduling delay, milliseconds on a busy host. Otherwise the worker writes it on
// its next cycle, as it writes the link's queued frames (requests, acknowledgements) and the
// frames the output holds for a full device. The connection is replaced only under output_mutex,
// so a caller holding it never sees its connection go. output_mutex may be held around
// command_mutex, never the other way round.
class CommandPath {
 public:
  // `worker` is woken for commands the caller left to it; `running` (the arm's) says whether a
  // worker runs to write them. Every streamed command is recorded into `records` with its fate:
  // replaced or dropped in the slot, or as the output tells it.
  CommandPath(TaskQueue& worker, const std::atomic<bool>& running, RecordSink& records);
  CommandPath(const CommandPath&) = delete;
  CommandPath& operator=(const CommandPath&) = delete;

  // Streaming caller: each stores its command (replacing one of the same kind not yet written)
  // and writes what is pending, or leaves it to the worker.
  void setJointCommand(CommandSlot::Kind kind, const uint8_t* payload);
  void setGripperCommand(const uint8_t* payload);
  void setEmergencyStop();

  // Worker: completes a cut frame, drops stale set-points and writes held frames.
  void flushOutput(std::chrono::steady_clock::time_point now);
  // Worker: writes what callers left pending, the emergency stop first.
  void writePending();
  // Worker, or the connecting thread: forgets pending joint and gripper commands; `keep_stop`
  // asks for an emergency stop as well, sent on the next connection.
  void dropStreamed(bool keep_stop);
  // Worker (its wait predicate): whether a command waits to be written.
  bool pending() const { return command_pending.load(std::memory_order_relaxed); }

  // Connecting thread while no worker runs: makes `connection` current, its first bytes the
  // filler that completes a frame the last one left cut.
  void connect(std::unique_ptr<Connection> connection);
  // Worker, after a loss: makes `connection` current, writing an emergency stop asked for
  // meanwhile before anything else and dropping the set-points given while the device was gone.
  void reconnect(std::unique_ptr<Connection> connection);
  // Connecting thread, once the worker has stopped: closes the current connection, if any,
  // keeping how much of a cut frame it left unwritten.
  void close();

  struct LostConnection {
    std::unique_ptr<Connection> connection;  // closed; its link still holds the requests
    bool stop_unsent = false;  // an emergency stop was held, or lost to the failing device
  };
  // Worker, after the device went away: closes the current connection and hands it over.
  LostConnection dropLost();

  // The worker, or the connecting thread while no worker runs (the only ones that replace it):
  // the current connection, null while there is none.
  Connection* connection() const { return current.get(); }

  // The lock whose holder alone writes to the device; each connection's link takes it to write
  // its queued frames (see Connection::open).
  std::mutex& outputMutex() { return output_mutex; }

  // Any thread: whether a connection is current, and whether its I/O thread runs real-time.
  bool deviceOpen() const { return device_open.load(std::memory_order_relaxed); }
  bool ioRealtime() const { return io_realtime.load(std::memory_order_relaxed); }
  // Any thread: set-points replaced in the slot before they were written.
  uint64_t superseded() const { return slot.superseded.read(); }

  // Streaming caller: the sequence numbers and time steps (dt_us) its commands carry. One
  // thread streams at a time, so they take no lock.
  uint16_t nextJointSeq() { return command_seq++; }
  uint16_t nextGripperSeq() { return gripper_seq++; }
  uint32_t mitTimeStep(std::chrono::steady_clock::time_point now) {
    return timeStepMicros(last_mit_time, now);
  }
  uint32_t gripperTimeStep(std::chrono::steady_clock::time_point now) {
    return timeStepMicros(last_gripper_time, now);
  }

 private:
  // After a caller's change to the slot: writes it now if this thread may, else wakes the worker.
  void writeOrWake();
  // Holder of output_mutex, with a current connection.
  void writePendingLocked();
  // Holder of command_mutex: records that the pending joint command (with `joint`) and the
  // pending gripper command (with `gripper`) are about to be replaced or dropped.
  void recordPendingLocked(CommandFate fate, bool joint, bool gripper);
  // The output's tickets for the pending commands, 0 where none is pending.
  struct Tickets {
    StreamedTicket stop = 0;
    StreamedTicket gripper = 0;
    StreamedTicket joint = 0;
  };
  // Holder of output_mutex and command_mutex, as the writer takes the pending commands: keeps
  // each one's payload for its record until the output tells its frame's fate.
  Tickets handOverPendingLocked();
  // Holder of output_mutex.
  void installLocked(std::unique_ptr<Connection> connection);

  TaskQueue& worker;                 // any thread wakes it; set once
  const std::atomic<bool>& running;  // any thread reads (relaxed here: a hint, not a hand-off)
  RecordSink& records;               // any thread records into it; set once

  std::mutex output_mutex;
  // The commands handed to the current output whose fate it has not told yet; the output, whose
  // calls are all made under output_mutex, reports into it.
  StreamedRecords streamed;  // guarded by output_mutex
  // Replaced under output_mutex, by the connecting thread while no worker runs or by the worker;
  // the worker, its one writer while it runs, reads it without.
  std::unique_ptr<Connection> current;
  size_t cut_frame_rest = 0;  // guarded by output_mutex
  // Written under output_mutex as the connection comes and goes; read by any thread. Relaxed:
  // reports that publish no other data.
  std::atomic<bool> device_open{false};
  std::atomic<bool> io_realtime{false};

  std::mutex command_mutex;
  CommandSlot slot;  // guarded by command_mutex
  // Set and cleared under command_mutex, read by the worker's wait predicate without it. Relaxed:
  // the store comes before TaskQueue::wake(), whose fence orders it, and the commands themselves
  // are handed over under command_mutex.
  std::atomic<bool> command_pending{false};

  uint16_t command_seq = 0;                                   // streaming caller
  std::chrono::steady_clock::time_point last_mit_time{};      // streaming caller
  uint16_t gripper_seq = 0;                                   // streaming caller
  std::chrono::steady_clock::time_point last_gripper_time{};  // streaming caller
};

}  // namespace tavrin::usb
