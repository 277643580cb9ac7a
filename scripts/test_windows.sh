#!/usr/bin/env bash
# Builds the library, the tests that need no pseudo-terminal and the C++ example for Windows
# with mingw-w64, runs the tests under Wine, then runs the Windows programs under Wine against
# the Linux tavrin-sim through a Wine COM port. Installs what is missing. Exits non-zero when
# anything fails. WINDOWS_BUILD_DIR (default build-windows) holds everything it makes, the Wine
# prefix included; BUILD_DIR (default build) is the native build that provides tavrin-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "test_windows: $*" >&2
  exit 1
}

scripts/install.sh || fail "installing the dependencies failed (scripts/install.sh)"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null ||
  ! command -v wineserver >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    g++-mingw-w64-x86-64-posix wine64 wine
fi

win=$(mkdir -p "${WINDOWS_BUILD_DIR:-build-windows}" && cd "${WINDOWS_BUILD_DIR:-build-windows}" &&
  pwd)
native=${BUILD_DIR:-build}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# Asio's headers alone: the cross compiler must not see the rest of /usr/include.
asio_dir=$win/asio-include
mkdir -p "$asio_dir"
ln -sfn /usr/include/asio.hpp "$asio_dir/asio.hpp"
ln -sfn /usr/include/asio "$asio_dir/asio"

# GoogleTest from Debian's sources, cross-built once.
gtest_prefix=$win/googletest
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$win/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null || fail "configuring GoogleTest failed"
  cmake --build "$win/googletest-build" -j "$(nproc)" >/dev/null || fail "building GoogleTest failed"
  cmake --install "$win/googletest-build" >/dev/null || fail "installing GoogleTest failed"
fi

# A fresh prefix of our own, headless, without the Mono and Gecko installers. The server runs
# in the foreground of its own process group, started before any program: when it is started
# by a program that runs beside a pseudo-terminal, it takes that terminal as its own and floods
# stderr when the simulator closes it.
export WINEPREFIX=$win/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The server refuses a prefix that does not exist yet; wineboot fills the empty one.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -f -p </dev/null >/dev/null 2>&1 &
wineserver_pid=$!
run_dir=$(mktemp -d)
sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -INT "$sim_pid"
    wait "$sim_pid" || true
  fi
  sim_pid=""
}
cleanup() {
  stop_simulator
  wineserver -k 2>/dev/null || true
  wait "$wineserver_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT
start=$SECONDS
wineboot -i </dev/null >/dev/null 2>&1 || fail "making the Wine prefix failed"
echo "test_windows: Wine prefix ready in $((SECONDS - start)) s ($(wine --version))"

cmake -S . -B "$win/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DASIO_INCLUDE_DIR="$asio_dir" \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_PYTHON=OFF >/dev/null ||
  fail "configuring the Windows build failed"
cmake --build "$win/build" -j "$(nproc)" || fail "building for Windows failed"
# The suite runs as one Windows process (see tests/CMakeLists.txt); its own summary says how
# many tests passed, and a run that passed none is a failure too.
ctest --test-dir "$win/build" --output-on-failure -V -j "$(nproc)" >"$win/ctest.log" 2>&1 ||
  { cat "$win/ctest.log"; fail "Windows tests failed"; }
grep -E '\[  PASSED  \]|tests passed' "$win/ctest.log"
grep -Eq '\[  PASSED  \] [1-9][0-9]* tests?\.' "$win/ctest.log" || fail "the Windows suite ran no test"

# The end-to-end runs: Windows programs under Wine, tavrin-sim natively, joined by a Wine COM
# port (a symlink in the prefix's dosdevices that tavrin-sim makes with --link). COM21 needs
# the \\.\ prefix on Windows, which the port adds.
if [ ! -x "$native/sim/tavrin-sim" ] || [ ! -x "$native/tests/arm_e2e" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null || fail "configuring the native build failed"
  cmake --build "$native" -j "$(nproc)" --target tavrin-sim arm_e2e ||
    fail "building tavrin-sim failed"
fi
com_port=COM21
com_link=$WINEPREFIX/dosdevices/com21
e2e_failed=0

start_simulator() {
  "$native/sim/tavrin-sim" --link "$1" "${@:2}" >"$run_dir/sim.out" 2>"$run_dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -L "$1" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$run_dir/sim.err" >&2
  fail "tavrin-sim did not start"
}

# Runs one end-to-end check; its output is kept and shown, and its exit status decides.
e2e() {
  local name=$1
  shift
  local status=0
  echo "--- e2e: $name"
  "$@" >"$run_dir/raw.out" 2>&1 || status=$?
  tr -d '\r' <"$run_dir/raw.out" >"$run_dir/e2e.out"
  cat "$run_dir/e2e.out"
  if [ "$status" -eq 0 ]; then
    echo "e2e $name: passed"
  else
    echo "e2e $name: FAILED (exit $status)"
    e2e_failed=$((e2e_failed + 1))
  fi
  return 0
}

# Windows programs end their lines with CR LF. Their output goes to files, never into a pipe:
# a Wine service started by a program would hold the pipe open.
example_flow() {
  local status=0
  wine "$win/build/examples/stream_trajectory.exe" --device "$com_port" --duration 2 \
    --rate 500 >"$run_dir/example.raw" 2>&1 || status=$?
  tr -d '\r' <"$run_dir/example.raw" >"$run_dir/example.out"
  cat "$run_dir/example.out"
  [ "$status" -eq 0 ] || return 1
  local out=$run_dir/example.out
  grep -q "^connected to $com_port; telemetry after" "$out" || { echo "no telemetry line"; return 1; }
  grep -q "^homed in" "$out" || { echo "no homing line"; return 1; }
  # 500 Hz asked; Wine's timers may lose some, never most.
  awk '/^commands: /{ split($0, a, "= "); hz = a[2] + 0; found = 1 }
       END { exit !(found && hz >= 250) }' "$out" || { echo "streaming rate too low"; return 1; }
  [ "$(grep -cE '^ +[0-5] +[0-9.]+ +[0-9.]+ +-?[0-9.]+ +[0-9.]+$' "$out")" -eq 6 ] ||
    { echo "no feedback row for each joint"; return 1; }
  grep -q "^enabled bits after emergencyStop: 0000000$" "$out" || { echo "emergency stop"; return 1; }
  grep -q "^enabled bits after clearFaults: *1111111$" "$out" || { echo "clearFaults"; return 1; }
}

start_simulator "$com_link"
e2e "the C++ example's whole flow" example_flow
stop_simulator

start_simulator "$com_link" --stop-reading-after 3
e2e "a controller that stops reading" wine "$win/build/tests/arm_e2e.exe" --device "$com_port" \
  --check stop-reading
stop_simulator

sim_killed() {
  wine "$win/build/tests/arm_e2e.exe" --device "$com_port" --check sim-killed \
    >"$run_dir/killed.out" 2>&1 &
  local program=$!
  for _ in $(seq 600); do
    grep -q '^streaming' "$run_dir/killed.out" && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.05
  done
  sleep 1
  kill -KILL "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  local status=0
  wait "$program" || status=$?
  tr -d '\r' <"$run_dir/killed.out"
  return "$status"
}
start_simulator "$com_link"
e2e "the simulator killed mid-stream" sim_killed
stop_simulator

# Round trips under Wine beside the same program run natively, in one run.
native_link=$run_dir/tavrin-sim.tty
start_simulator "$native_link"
e2e "round trip, native" "$native/tests/arm_e2e" --device "$native_link" --check round-trip
native_rt=$(grep -o 'median [0-9]* us' "$run_dir/e2e.out" | grep -o '[0-9]*' || true)
stop_simulator
start_simulator "$com_link"
e2e "round trip, Wine" wine "$win/build/tests/arm_e2e.exe" --device "$com_port" --check round-trip
wine_rt=$(grep -o 'median [0-9]* us' "$run_dir/e2e.out" | grep -o '[0-9]*' || true)
stop_simulator
if [ -n "$native_rt" ] && [ -n "$wine_rt" ]; then
  echo "homeAll round trip, median: Wine $wine_rt us, native $native_rt us," \
    "ratio $(awk -v w="$wine_rt" -v n="$native_rt" 'BEGIN { printf "%.1f", w / n }')"
fi

passed=$((5 - e2e_failed))
echo "windows-e2e: $passed passed, $e2e_failed failed"
[ "$e2e_failed" -eq 0 ] || fail "end-to-end checks under Wine failed"
