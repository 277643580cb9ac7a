#!/usr/bin/env bash
# Brings a fresh Debian machine to a working state; does nothing when all is there.
# mypy is for the type-stub check of the Python module, matplotlib for the example's plot,
# pyserial for the plain client that bench/side_by_side/ measures the module against, mcap
# for the flight recorder's export (the `recording` extra) and its tests, rich for
# tavrin-monitor, tmux to run tavrin-monitor in a terminal in its tests, and pytest-timeout for
# the per-test time-out of the Python suites.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ ninja-build libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  tmux)
# Keeps compiled objects between builds (scripts/test.sh, scripts/build_wheels.sh).
packages+=(ccache)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$python" -m venv .venv
fi
if ! .venv/bin/python - <<'PY' 2>/dev/null
import importlib.metadata as m
assert int(m.version("pybind11").split(".")[0]) == 3
for name in ("numpy", "pytest", "pytest-timeout", "scikit-build-core", "mypy", "matplotlib",
             "pyserial", "mcap", "rich"):
    m.version(name)
PY
then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q 'pybind11>=3,<4' numpy pytest pytest-timeout \
    scikit-build-core mypy matplotlib pyserial mcap rich
fi
