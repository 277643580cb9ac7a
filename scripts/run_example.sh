#!/usr/bin/env bash
# The main job: installs what is missing, builds the simulated controller and the Python
# module, starts tavrin-sim, runs the example control program against it and stops the
# simulator. Extra arguments go to the example (e.g. --duration 8). With --modes first, it runs
# examples/control_modes.py (position-velocity, velocity, hybrid, gripper) instead of the MIT
# streaming of examples/stream_trajectory.py.
set -euo pipefail
cd "$(dirname "$0")/.."

example=stream_trajectory
if [ "${1:-}" = "--modes" ]; then
  example=control_modes
  shift
fi

fail() {
  echo "run_example: $*" >&2
  exit 1
}

scripts/install.sh || fail "installing the dependencies failed (scripts/install.sh)"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null || fail "configuring the build failed"
cmake --build "$build" -j "$(nproc)" --target tavrin-sim tavrin_usb ||
  fail "building tavrin-sim and the Python module failed"

run_dir=$(mktemp -d)
link="$run_dir/tavrin-sim.tty"
sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -INT "$sim_pid"
    wait "$sim_pid" || true
  fi
  sim_pid=""
}
trap 'stop_simulator; rm -rf "$run_dir"' EXIT

"$build/sim/tavrin-sim" --link "$link" >"$run_dir/sim.out" 2>"$run_dir/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -L "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -L "$link" ]; then
  cat "$run_dir/sim.err" >&2
  fail "tavrin-sim did not start"
fi
echo "tavrin-sim is running on $(head -n 1 "$run_dir/sim.out") (linked at $link)"

plot="$build/stream_trajectory.png"
arguments=(--device "$link")
[ "$example" = stream_trajectory ] && arguments+=(--plot "$plot")
status=0
PYTHONPATH="$build/python" .venv/bin/python "examples/$example.py" "${arguments[@]}" "$@" ||
  status=$?

stop_simulator
echo "tavrin-sim $(tail -n +2 "$run_dir/sim.out")"
[ "$status" -eq 0 ] || fail "the example control program failed (exit $status)"
if [ "$example" = stream_trajectory ]; then
  [ -s "$plot" ] || fail "the example wrote no plot at $plot"
  echo "run_example: done; plot at $plot"
else
  echo "run_example: done"
fi
