#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, ASan and UBSan) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default 60 s each; targets: frame_buffer_fuzz,
# link_fuzz; FUZZ_BUILD_DIR overrides the build directory)
# Each target starts from its committed corpus under tests/fuzz/corpus/<target> (valid frames
# and programs, and every input that once found a fault). Exits non-zero when a fuzzer finds a
# crash; the reproducer is kept under the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(frame_buffer_fuzz link_fuzz)
build=${FUZZ_BUILD_DIR:-build-fuzz}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=0
install() {
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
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
  -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF \
  -DTAVRIN_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

status=0
for target in "${targets[@]}"; do
  fuzzer="$build/tests/fuzz/$target"
  corpus="$build/fuzz-corpus/$target"
  seeds="tests/fuzz/corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$target.log"
  result=0
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1 || result=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$result" -eq 0 ]; then
    echo "$target: ${executions:-?} executions in ${seconds} s, coverage ${coverage:-?} edges, no crash"
  else
    tail -n 40 "$log"
    echo "$target: FAILED (exit $result) after ${executions:-?} executions; log: $log"
    ls -1 "$artifacts"
    status=$result
  fi
done
exit "$status"
