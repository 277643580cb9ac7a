#pragma once

namespace tavrin::usb {

// Names the calling thread for top -H, ps and debuggers (at most 15 characters are kept; a
// no-op on Windows).
void nameThread(const char* name);

}  // namespace tavrin::usb
