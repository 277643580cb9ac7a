#!/usr/bin/env bash
# Builds the tests under a sanitizer and runs them: `thread` (ThreadSanitizer) or `address`
# (AddressSanitizer with UBSan). With no argument, runs both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(thread address)
for kind in "${kinds[@]}"; do
  build="build-$kind"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE="$kind" \
    -DTAVRIN_BUILD_BENCH=OFF -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
  cmake --build "$build" -j "$(nproc)"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
done
