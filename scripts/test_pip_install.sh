#!/usr/bin/env bash
# What a user does on the first day: pip install this repository into a fresh virtualenv, then,
# from a folder outside the repository, run their own pytest file that tests a control program
# against the simulator the package ships (tests/pip_install/test_user_program.py).
# PYTHON picks the interpreter (default python3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${PYTHON:-python3}" -m venv "$scratch/venv"
# pip builds the extension and tavrin-sim with CMake in a build folder of its own.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
start=$SECONDS
"$scratch/venv/bin/python" -m pip install -q --disable-pip-version-check "$repo" pytest
echo "test_pip_install: pip install took $((SECONDS - start)) s"

mkdir "$scratch/user"
cp "$repo/tests/pip_install/test_user_program.py" "$scratch/user/"
cd "$scratch/user"
# As in an activated virtualenv; nothing of the build tree or the repository is reachable.
env -u PYTHONPATH -u TAVRIN_SIM PATH="$scratch/venv/bin:$PATH" VIRTUAL_ENV="$scratch/venv" \
  python -m pytest -v -p no:cacheprovider test_user_program.py
