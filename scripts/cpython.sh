# Sourced by the scripts that build, find or test wheels. `cpython 3.12` prints the path of a
# CPython 3.12 interpreter that can make virtualenvs: the newest pyenv release of it (under
# `pyenv root`, or $PYENV_ROOT, or ~/.pyenv), else python3.12 on PATH; it prints nothing and
# fails when there is none.

# The CPythons the wheels are made for when no version is named.
WHEEL_VERSIONS=(3.11 3.12 3.13)

pyenv_root() {
  pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}"
}

cpython() {
  local version=$1 root candidate
  root=$(pyenv_root)
  local candidates=()
  # Plain releases only: not 3.12-dev, nor the free-threaded 3.13.0t.
  mapfile -t candidates < <(ls -d "$root/versions/$version".* 2>/dev/null |
    grep -E "/${version//./\\.}\.[0-9]+$" | sort -V -r | sed 's|$|/bin/python|')
  candidate=$(command -v "python$version" 2>/dev/null) && candidates+=("$candidate")
  for candidate in "${candidates[@]}"; do
    # A pyenv shim of a version that is not selected fails here, as does a Debian interpreter
    # without its venv package.
    if [ -x "$candidate" ] && [ "$("$candidate" -c 'import sys, venv, ensurepip
print(sys.implementation.name, "%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "cpython $version" ]
    then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# `cpython_all 3.11 3.12` sets the array `pythons` to their interpreters, in that order, or
# names every one that is missing and fails.
cpython_all() {
  pythons=()
  local version python missing=()
  for version in "$@"; do
    if python=$(cpython "$version"); then
      pythons+=("$python")
    else
      missing+=("$version")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "no CPython ${missing[*]} found (looked in $(pyenv_root)/versions/ and for" \
      "python3.X on PATH);" \
      "install it with: pyenv install ${missing[*]}" >&2
    return 1
  fi
}

# `tagged_wheels dist cp312` prints the paths of this package's wheels for that CPython tag in
# that folder, one a line; nothing when there is none.
tagged_wheels() {
  local dir=$1 tag=$2
  ls "$dir"/tavrin_usb-*-"$tag"-"$tag"-*.whl 2>/dev/null || true
}
