#!/usr/bin/env bash
# What a user without a compiler gets from the wheels in dist/ (scripts/build_wheels.sh): for
# CPython 3.11, 3.12 and 3.13, or the versions named, a fresh virtualenv, the package's
# dependencies from PyPI (as wheels), then tavrin-usb from dist/ alone (--no-index
# --only-binary=:all:). It all runs with PATH holding the virtualenv's bin/ only, in a mount
# namespace that hides /usr/include and /usr/lib/gcc, so that no compiler, CMake, Ninja or Asio
# header is within reach (checked first). Then every package of pyproject.toml's
# wheel.packages must import from the virtualenv, and tests/wheel_install/first_program.py runs
# against the tavrin-sim the wheel installed. WHEEL_DIR names another folder of wheels.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/cpython.sh

fail() {
  echo "test_wheels: $*" >&2
  exit 1
}

versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=("${WHEEL_VERSIONS[@]}")
cpython_all "${versions[@]}" || fail "cannot test every wheel asked for"
wheels=$(cd "${WHEEL_DIR:-dist}" && pwd)
mapfile -t packages < <("${pythons[0]}" -c 'import tomllib
for path in tomllib.load(open("pyproject.toml", "rb"))["tool"]["scikit-build"]["wheel"]["packages"]:
    print(path.rstrip("/").rpartition("/")[2])')
dependencies=$("${pythons[0]}" -c 'import tomllib
print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]))')

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/empty" "$scratch/user"
cp tests/wheel_install/first_program.py "$scratch/user/"

own_mounts=(unshare --mount)
[ "$(id -u)" -eq 0 ] || own_mounts=(unshare --map-root-user --mount)
# Inside the new mount namespace: the empty folder ($0) over the headers and the compiler's
# own files, then the user's session ($1) with the virtualenv ($2) as all of PATH.
hide_compiler='mount --bind "$0" /usr/include && mount --bind "$0" /usr/lib/gcc &&
  PATH=$2/bin exec /bin/bash -c "$1" user_session "${@:2}"'
# The machine's own pip settings may name local indexes that lack a package; pip warns of each.
drop_index_warnings() { grep -v '^WARNING: Location' || true; }

# Runs inside the namespace, with the virtualenv as $1 and the packages to import after it.
user_session='
set -euo pipefail
venv=$1
shift
for tool in gcc g++ cc c++ clang clang++ cmake ninja make; do
  if command -v "$tool" >/dev/null; then
    echo "test_wheels: $tool is reachable ($(command -v "$tool"))" >&2
    exit 1
  fi
done
shopt -s nullglob
compiler_files=(/usr/lib/gcc/*)
if [ -e /usr/include/asio.hpp ] || [ ${#compiler_files[@]} -gt 0 ]; then
  echo "test_wheels: the Asio headers or the compiler'\''s own files are still visible" >&2
  exit 1
fi
pip=(python -m pip --disable-pip-version-check)
mapfile -t dependencies <<<"$DEPENDENCIES"
"${pip[@]}" install -q --only-binary=:all: "${dependencies[@]}"
"${pip[@]}" install --only-binary=:all: --no-index --find-links "$WHEELS" tavrin-usb
python - "$@" <<PY
import importlib, sys
for name in sys.argv[1:]:
    module = importlib.import_module(name)
    assert module.__file__.startswith(sys.prefix), f"{name} came from {module.__file__}"
print("test_wheels: imported", ", ".join(sys.argv[1:]), "from", sys.prefix)
PY
python first_program.py
'

for i in "${!versions[@]}"; do
  version=${versions[$i]}
  tag=cp${version/./}
  start=$SECONDS
  [ -n "$(tagged_wheels "$wheels" "$tag")" ] ||
    fail "no wheel for CPython $version in $wheels: run scripts/build_wheels.sh $version first"
  venv=$scratch/venv-$tag
  "${pythons[$i]}" -m venv "$venv"
  echo "--- CPython $version (${pythons[$i]})"
  (cd "$scratch/user" && env -u PYTHONPATH -u TAVRIN_SIM -u CC -u CXX VIRTUAL_ENV="$venv" \
    WHEELS="$wheels" DEPENDENCIES="$dependencies" PYTHONUNBUFFERED=1 "${own_mounts[@]}" \
    bash -c "$hide_compiler" "$scratch/empty" "$user_session" "$venv" tavrin_usb "${packages[@]}" 2>&1 |
    drop_index_warnings) || fail "the wheel for CPython $version failed (above)"
  echo "test_wheels: CPython $version passed in $((SECONDS - start)) s"
done
echo "test_wheels: ${#versions[@]} passed, 0 failed"
