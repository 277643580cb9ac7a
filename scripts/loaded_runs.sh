#!/usr/bin/env bash
# Runs the built test suites again and again beside two busy processes, as a shared CI machine
# is, and counts the runs that failed; a flaky test shows here long before it fails CI.
# Usage: scripts/loaded_runs.sh [runs] [build dir]   (20 runs of build/ by default; the Python
# suite runs only where the build has the module, that is not in a sanitized build)
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build=${2:-build}
logs=$(mktemp -d)

busy() { while :; do :; done; }
busy & load1=$!
busy & load2=$!
trap 'kill "$load1" "$load2" 2>/dev/null' EXIT

build=$(cd "$build" && pwd)
suites=("$build/tests/tavrin_usb_tests" "$build/tests/tavrin_sim_tests"
        "$build/tests/receive_path_alloc_test")
module=$(ls "$build"/python/tavrin_usb*.so 2>/dev/null | head -n 1)
failed=0
for run in $(seq "$runs"); do
  bad=""
  for suite in "${suites[@]}"; do
    log="$logs/$(basename "$suite")-$run.log"
    if ! TSAN_OPTIONS="halt_on_error=1" timeout 600 "$suite" --gtest_shuffle >"$log" 2>&1; then
      bad+=" $(basename "$suite"):$(grep -m3 -E '^\[  FAILED  \] [A-Z]|WARNING: ThreadSanitizer' "$log" | tr '\n' ' ')"
    fi
  done
  if [ -n "$module" ]; then
    log="$logs/pytest-$run.log"
    if ! PYTHONPATH="$(dirname "$module"):$PWD/python" PYTHONDONTWRITEBYTECODE=1 \
        TAVRIN_SIM="$build/sim/tavrin-sim" timeout 900 .venv/bin/python -m pytest tests/python \
        -q -p no:randomly >"$log" 2>&1; then
      bad+=" pytest:$(grep -m3 -E '^FAILED' "$log" | tr '\n' ' ')"
    fi
  fi
  if [ -n "$bad" ]; then
    failed=$((failed + 1))
    echo "run $run failed:$bad"
  else
    echo "run $run passed"
  fi
done
echo "$((runs - failed)) passed, $failed failed (logs in $logs)"
[ "$failed" -eq 0 ]
