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
STUB = HERE.parents[2] / "python" / "tavrin_usb.pyi"


def stub_class(name: str) -> ast.ClassDef:
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)


def is_property(node: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def stub_methods() -> dict[str, ast.FunctionDef]:
    return {node.name: node for node in stub_class("Arm").body
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")
            and not is_property(node)}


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
    assert list(methods) == [name for name, value in vars(tavrin_usb.Arm).items()
                             if not name.startswith("_") and not isinstance(value, property)]
    for name, node in methods.items():
        args = node.args.args
        defaults = dict(zip([arg.arg for arg in args[len(args) - len(node.args.defaults):]],
                            [ast.literal_eval(value) for value in node.args.defaults], strict=True))
        assert ([arg.arg for arg in args], defaults) == runtime_signature(name), name
        runtime_doc = getattr(tavrin_usb.Arm, name).__doc__.split("\n", 2)[2]
        assert ast.get_docstring(node) + "\n" == runtime_doc, name


def test_stub_constructor_docstrings_match():
    stubbed = [ast.get_docstring(node) for node in stub_class("Arm").body
               if isinstance(node, ast.FunctionDef) and node.name == "__init__"]
    # pybind11 lists the overloads as "N. __init__(...)", each docstring two lines further on.
    lines = tavrin_usb.Arm.__init__.__doc__.split("\n")
    runtime = [lines[i + 2] for i, line in enumerate(lines) if re.match(r"\d+\. __init__\(", line)]
    assert len(runtime) == 2
    assert stubbed == runtime


@pytest.mark.parametrize("name", ["Config", "Arm"])
def test_stub_property_docstrings_match(name):
    runtime = getattr(tavrin_usb, name)
    stubbed = {node.name: ast.get_docstring(node) for node in stub_class(name).body
               if isinstance(node, ast.FunctionDef) and is_property(node)}
    assert sorted(stubbed) == sorted(key for key, value in vars(runtime).items()
                                     if isinstance(value, property))
    for key, doc in stubbed.items():
        assert doc == getattr(runtime, key).__doc__, key


def test_stub_module_function_docstrings_match():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert list(functions) == ["list_ports", "load_recording"]
    for name, node in functions.items():
        runtime_doc = getattr(tavrin_usb, name).__doc__.split("\n", 2)[2]
        assert ast.get_docstring(node) + "\n" == runtime_doc, name


def test_stubtest_accepts_the_stub(tmp_path):
    pytest.importorskip("mypy.stubtest")
    env = dict(os.environ, MYPYPATH=str(STUB.parent))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tavrin_usb",
         "--allowlist", str(HERE / "stubtest_allowlist.txt")],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
