#pragma once

// The sections of tavrin_usb_arm_bench, one file each. Each prints its samples and asserts
// nothing.

namespace tavrin::usb::bench {

// The pty alone, then sendMitCommand to the last byte on the controller side (wire_bench.cpp).
void wireSection();
// homeAll against a controller that answers at once (roundtrip_bench.cpp).
void roundTripSection();
// The caller's cost of one streaming command, beside waking a bare thread (cost_bench.cpp);
// the Google Benchmark flags given to main apply here.
void costSection();
// ArmStatus ingest at several rates (ingest_bench.cpp).
void ingestSection();

}  // namespace tavrin::usb::bench
