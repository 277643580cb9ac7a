#!/usr/bin/env bash
# The ROS 2 driver's tests (tests/python/ros2) in a network namespace of their own that has only a
# loopback (each test adds what it needs), so no DDS traffic leaves the machine. Fails when a
# test is skipped. PYTHON names an interpreter with the package installed with its ros2 extra
# (CI passes the virtualenv of scripts/test_pip_install.sh); without it, the ros2 extra's
# packages go into build/ros2-venv and the build tree's module and simulator are used (after
# scripts/test.sh). pytest-timeout, for the suite's per-test time-out, is installed into either
# where it is missing. Arguments go to pytest. The ROS 2 wheels exist for x86_64 Linux only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

if ! command -v ip >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends iproute2
fi

if [ -n "${PYTHON:-}" ]; then
  python=$PYTHON
else
  python=$build/ros2-venv/bin/python
  if [ ! -x "$python" ]; then
    python3 -m venv "$build/ros2-venv"
  fi
  if ! "$python" -c 'import rclpy, sensor_msgs, std_srvs, diagnostic_msgs, numpy, pytest' \
      2>/dev/null; then
    mapfile -t extra < <(python3 -c 'import tomllib
extras = tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]
print("\n".join(extras["ros2"]))')
    "$python" -m pip install -q --disable-pip-version-check "${extra[@]}" numpy pytest
  fi
  export PYTHONPATH="$PWD/$build/python:$PWD/python${PYTHONPATH:+:$PYTHONPATH}"
  export TAVRIN_SIM="$PWD/$build/sim/tavrin-sim"
fi

if ! "$python" -c 'import pytest_timeout' 2>/dev/null; then
  "$python" -m pip install -q --disable-pip-version-check pytest-timeout
fi

own_namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || own_namespace=(unshare --map-root-user --net)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"${own_namespace[@]}" bash -c 'ip link set lo up && exec "$0" -m pytest tests/python/ros2 -rs "$@"' \
  "$python" "$@" | tee "$log"
if grep -Eq '^=+ .*[0-9]+ skipped' "$log"; then
  echo "test_ros2: tests were skipped; they must all run here" >&2
  exit 1
fi
