#pragma once

#include "protocol/tally.h"

namespace tavrin::usb {

// What the request tracker did. Bumped by the worker; any thread reads. Owned by whoever wants
// the totals, which may outlive many trackers.
struct RequestCounters {
  Tally sent;       // first attempts taken for the wire
  Tally resends;    // attempts after a time-out
  Tally acks;       // acknowledgements received, whatever request they name
  Tally responses;  // response frames received, repeats and unknown ids included
  Tally timed_out;  // requests that failed after their last attempt
};

}  // namespace tavrin::usb
