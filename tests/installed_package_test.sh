#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the C++ example against the installed
# package alone (as a program outside this project would) and runs it against tavrin-sim.
# Usage: installed_package_test.sh CMAKE GENERATOR CXX BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 generator=$2 cxx=$3 build=$4 source=$5

scratch="$build/installed-package-test"
rm -rf "$scratch"
prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The public headers only: nothing of src/ is needed to use the library.
unexpected=$(cd "$prefix/include" && find . -type f ! -path './tavrin/usb/*' ! -path ./tavrin/usb.h)
if [ -n "$unexpected" ]; then
  echo "headers installed outside tavrin/usb/: $unexpected" >&2
  exit 1
fi

"$cmake" -S "$source/examples" -B "$scratch/build" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$scratch/build"

link="$scratch/arm.tty"
"$prefix/bin/tavrin-sim" --link "$link" >"$scratch/sim.out" &
sim=$!
trap 'kill -INT "$sim" 2>/dev/null || true; wait "$sim" || true' EXIT
for _ in $(seq 200); do
  [ -L "$link" ] && break
  sleep 0.05
done
"$scratch/build/stream_trajectory" --device "$link" --duration 1
echo "installed package: built and ran the C++ example"
