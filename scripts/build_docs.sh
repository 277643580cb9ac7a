#!/usr/bin/env bash
# Builds the documentation site into build/site/ in strict mode: a broken link, a missing
# anchor, snippet or reference fails it. Its tools live in a virtualenv of their own
# (build/docs-venv, from docs/requirements.txt), made once; the Python reference is read from
# the module's stub, laid out as the stub package the reference tool looks for.
set -euo pipefail
cd "$(dirname "$0")/.."

venv=build/docs-venv
python=${PYTHON:-python3}
if ! "$venv/bin/python" -c 'import mkdocs, material, mkdocstrings_handlers.python' 2>/dev/null ||
  [ docs/requirements.txt -nt "$venv/.installed" ]; then
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q -r docs/requirements.txt
  touch "$venv/.installed"
fi

stubs=build/docs-stubs/tavrin_usb
mkdir -p "$stubs"
cp python/tavrin_usb.pyi "$stubs/__init__.pyi"

NO_MKDOCS_2_WARNING=1 "$venv/bin/python" -m mkdocs build --strict --clean --config-file docs/mkdocs.yml "$@"
