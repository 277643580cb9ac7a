#pragma once

#include <string>
#include <string_view>

namespace tavrin::usb {

// The steps of deviceHolder(), apart so that the tests can hand them a made lock table and a
// made /proc tree. Stateless: any thread.

// The process holding an flock on inode `inode` of the file system numbered `fs_major`:`fs_minor`
// as `locks`, the text of /proc/locks, lists it; 0 when none does (waiters for a lock hold none).
int flockHolder(std::string_view locks, unsigned fs_major, unsigned fs_minor,
                unsigned long long inode);

// "pid 1234 (python3 control.py)" from the process's command line under `proc`, its short name
// when that is empty, "?" when it has ended; "pid 1234 (this process)" when `pid` is `own_pid`.
std::string describeProcess(const std::string& proc, int pid, int own_pid);

}  // namespace tavrin::usb
