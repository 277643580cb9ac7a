#!/usr/bin/env bash
# Builds the receive-buffer fuzzer with clang and runs it for a bounded time.
# Usage: scripts/fuzz.sh [seconds]   (default 60; FUZZ_BUILD_DIR overrides the build directory)
# Exits non-zero when the fuzzer finds a crash; the reproducer is kept under the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=0
install() {
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@"
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

command -v cmake >/dev/null || install cmake
command -v ninja >/dev/null || install ninja-build
installed libasio-dev || install libasio-dev
command -v clang++ >/dev/null || install clang
# libFuzzer and the sanitizer runtimes ship apart from the compiler, versioned with it.
clang_major=$(clang++ -dumpversion | cut -d. -f1)
installed "libclang-rt-${clang_major}-dev" || install "libclang-rt-${clang_major}-dev"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target frame_buffer_fuzz -j "$(nproc)"

fuzzer="$build/tests/fuzz/frame_buffer_fuzz"
corpus="$build/fuzz-corpus"
seeds="$build/fuzz-seeds"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$seeds" "$artifacts"
"$fuzzer" --write-seeds="$seeds"

log="$build/fuzz.log"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ -z "$executions" ]; then
  executions=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
fi
if [ "$status" -eq 0 ]; then
  echo "fuzz: ${executions:-?} executions in ${seconds} s, no crash"
else
  tail -n 40 "$log"
  echo "fuzz: FAILED (exit $status) after ${executions:-?} executions; log: $log"
  ls -1 "$artifacts"
fi
exit "$status"
