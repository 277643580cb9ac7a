#!/usr/bin/env bash
# What a user does on the first day: pip install this repository into a fresh virtualenv, then,
# from a folder outside the repository, run their own pytest file that tests a control program
# against the simulator the package ships (tests/pip_install/test_user_program.py). On x86_64
# Linux it installs the ros2 extra too, as a ROS user would.
# PYTHON picks the interpreter (default python3); with KEEP_VENV=DIR the virtualenv is made
# there and kept, for scripts/test_ros2.sh to test the same installation.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
venv=${KEEP_VENV:-$scratch/venv}

"${PYTHON:-python3}" -m venv "$venv"
# pip builds the extension and tavrin-sim with CMake in a build folder of its own.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
target=$repo
[ "$(uname -s)/$(uname -m)" != Linux/x86_64 ] || target="$repo[ros2]"
start=$SECONDS
"$venv/bin/python" -m pip install -q --disable-pip-version-check "$target" pytest
echo "test_pip_install: pip install of $(basename "$target") took $((SECONDS - start)) s"

mkdir "$scratch/user"
cp "$repo/tests/pip_install/test_user_program.py" "$scratch/user/"
cd "$scratch/user"
# As in an activated virtualenv; nothing of the build tree or the repository is reachable.
env -u PYTHONPATH -u TAVRIN_SIM PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv" \
  python -m pytest -v -p no:cacheprovider test_user_program.py
