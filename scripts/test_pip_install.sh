#!/usr/bin/env bash
# What a user does on the first day: pip install this repository, or its wheel, into a fresh
# virtualenv, then, from a folder outside the repository, run their own pytest file that tests
# a control program against the simulator the package ships
# (tests/pip_install/test_user_program.py). On x86_64 Linux it installs the ros2 extra too, as
# a ROS user would.
# PYTHON picks the interpreter (default python3); with KEEP_VENV=DIR the virtualenv is made
# there and kept, for scripts/test_ros2.sh to test the same installation. WHEEL=FILE installs
# that wheel instead of building the repository, and WHEEL_DIR=DIR the wheel there made for
# the interpreter (scripts/build_wheels.sh leaves them in dist/), as CI does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/cpython.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
venv=${KEEP_VENV:-$scratch/venv}

"${PYTHON:-python3}" -m venv "$venv"
source=$repo
wheel=${WHEEL:-}
if [ -z "$wheel" ] && [ -n "${WHEEL_DIR:-}" ]; then
  tag=$("$venv/bin/python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
  mapfile -t found < <(tagged_wheels "$WHEEL_DIR" "$tag")
  if [ ${#found[@]} -ne 1 ]; then
    echo "test_pip_install: want one wheel for $tag in $WHEEL_DIR, found ${#found[@]}:" \
      "${found[*]} (scripts/build_wheels.sh makes them)" >&2
    exit 1
  fi
  wheel=${found[0]}
fi
if [ -n "$wheel" ]; then
  source=$(cd "$(dirname "$wheel")" && pwd)/$(basename "$wheel")
else
  # pip builds the extension and tavrin-sim with CMake in a build folder of its own.
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
fi
target=$source
[ "$(uname -s)/$(uname -m)" != Linux/x86_64 ] || target="$source[ros2]"
start=$SECONDS
"$venv/bin/python" -m pip install -q --disable-pip-version-check "$target" pytest \
  pytest-timeout
echo "test_pip_install: pip install of $(basename "$target") took $((SECONDS - start)) s"

mkdir "$scratch/user"
cp "$repo/tests/pip_install/test_user_program.py" "$scratch/user/"
cd "$scratch/user"
# As in an activated virtualenv; nothing of the build tree or the repository is reachable.
env -u PYTHONPATH -u TAVRIN_SIM PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv" \
  python -m pytest -v -p no:cacheprovider --timeout=120 --timeout-method=thread \
  test_user_program.py
