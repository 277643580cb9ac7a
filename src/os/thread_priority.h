#pragma once

namespace tavrin::usb {

// Scheduling for the library's own threads (the serial port's I/O thread and the worker), each
// applied by the thread to itself. Both carry every received status and every command, so a busy
// host delays the caller by however long they wait for a core.

// Raises the calling thread one step above the priority it started with (Windows: above
// normal); the system may refuse, which is ignored.
void raiseThreadPriority();

// Puts the calling thread under fixed-priority real-time scheduling (Linux SCHED_FIFO) at
// `priority`, clamped to 1..99. False, leaving the thread as it was, where the process may not
// use it (no CAP_SYS_NICE and RLIMIT_RTPRIO below `priority`) or the platform offers none.
bool useRealtimePriority(int priority);

// Real time at `realtime_priority` when that is 1..99 and `use_realtime` grants it, otherwise one
// step above normal. Returns whether real-time scheduling took effect. Only tests pass another
// `use_realtime`: root, which they run as, is never refused.
bool applyThreadPriority(int realtime_priority, bool (*use_realtime)(int) = useRealtimePriority);

}  // namespace tavrin::usb
