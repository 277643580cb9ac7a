// Arm figures against a pseudo-terminal playing the controller: command-to-wire latency,
// service-request round trip, the caller's cost of one streaming command, and telemetry ingest
// at several rates. Prints samples; asserts nothing.
//
//   tavrin_usb_arm_bench [wire] [roundtrip] [cost] [ingest] [--benchmark_...]
//   (no section named: all of them; the Google Benchmark flags apply to `cost`)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "arm_bench_sections.h"
#include "bench_report.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool wire = argc < 2;
  bool roundtrip = argc < 2;
  bool cost = argc < 2;
  bool ingest = argc < 2;
  for (int i = 1; i < argc; ++i) {
    const std::string section = argv[i];
    if (section == "wire") {
      wire = true;
    } else if (section == "roundtrip") {
      roundtrip = true;
    } else if (section == "cost") {
      cost = true;
    } else if (section == "ingest") {
      ingest = true;
    } else {
      std::fprintf(stderr, "usage: %s [wire] [roundtrip] [cost] [ingest] [--benchmark_...]\n",
                   argv[0]);
      return 2;
    }
  }
  namespace bench = tavrin::usb::bench;
  bench::printMachine();
  if (wire) bench::wireSection();
  if (roundtrip) bench::roundTripSection();
  if (cost) bench::costSection();
  if (ingest) bench::ingestSection();
  return 0;
}
