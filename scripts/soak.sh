#!/usr/bin/env bash
# A long run against the simulator with 1 % frame loss each way: MIT set-points at 1 kHz,
# telemetry at 1 kHz, a service request every 100 ms. Prints requests made, succeeded and
# failed, telemetry seen and not seen, resident memory at start and end, and the simulator's
# counters. Not part of CI.
# Usage: scripts/soak.sh [seconds] [--valgrind]   (default 600 s; SOAK_DROP sets the loss, 0.01)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
runner=()
if [ "${2:-}" = "--valgrind" ]; then
  command -v valgrind >/dev/null || { echo "soak: valgrind is not installed" >&2; exit 1; }
  runner=(valgrind --tool=memcheck --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite)
fi

scripts/install.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build "$build" --target tavrin-sim tavrin_usb_soak -j "$(nproc)" >/dev/null

dir=$(mktemp -d)
link="$dir/arm"
sim_log="$dir/sim.log"
"$build/sim/tavrin-sim" --link "$link" --drop "${SOAK_DROP:-0.01}" --rate 1000 >"$sim_log" 2>&1 &
sim=$!
cleanup() {
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -e "$link" ] && break
  sleep 0.05
done
[ -e "$link" ] || { echo "soak: the simulator did not start" >&2; cat "$sim_log" >&2; exit 1; }

status=0
"${runner[@]}" "$build/bench/tavrin_usb_soak" --device "$link" --seconds "$seconds" || status=$?
kill -TERM "$sim"
wait "$sim" || true
echo "simulator:"
sed 1d "$sim_log"
exit "$status"
