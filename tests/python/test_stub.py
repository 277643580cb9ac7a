"""The shipped type stub against the built module."""

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin_usb

HERE = Path(__file__).parent
STUB = HERE.parents[1] / "python" / "tavrin_usb.pyi"


def stub_class(name: str) -> ast.ClassDef:
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)


def stub_methods() -> dict[str, ast.FunctionDef]:
    return {node.name: node for node in stub_class("Arm").body
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}


def runtime_signature(name: str) -> tuple[list[str], dict[str, object]]:
    """Parameter names and defaults from the signature line pybind11 puts on the docstring."""
    signature = getattr(tavrin_usb.Arm, name).__doc__.split("\n", 1)[0]
    names = re.findall(r"[(,] ?(\w+): ", signature)
    defaults = {key: ast.literal_eval(value)
                for key, value in re.findall(r"(\w+): [^,=]*= ([^,)]+)", signature)}
    return names, defaults


def test_stub_docstring_parameters_and_defaults_match():
    assert ast.get_docstring(ast.parse(STUB.read_text(encoding="utf-8"))) == tavrin_usb.__doc__
    methods = stub_methods()
    assert list(methods) == [name for name in vars(tavrin_usb.Arm) if not name.startswith("_")]
    for name, node in methods.items():
        args = node.args.args
        defaults = dict(zip([arg.arg for arg in args[len(args) - len(node.args.defaults):]],
                            [ast.literal_eval(value) for value in node.args.defaults], strict=True))
        assert ([arg.arg for arg in args], defaults) == runtime_signature(name), name
        runtime_doc = getattr(tavrin_usb.Arm, name).__doc__.split("\n", 2)[2]
        assert ast.get_docstring(node) + "\n" == runtime_doc, name


def test_stub_property_docstrings_match():
    for node in stub_class("Config").body:
        if isinstance(node, ast.FunctionDef) and ast.get_docstring(node) is not None:
            assert ast.get_docstring(node) == getattr(tavrin_usb.Config, node.name).__doc__


def test_stubtest_accepts_the_stub(tmp_path):
    pytest.importorskip("mypy.stubtest")
    env = dict(os.environ, MYPYPATH=str(STUB.parent))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tavrin_usb",
         "--allowlist", str(HERE / "stubtest_allowlist.txt")],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
