"""docs/python.md runs as it stands (its Python blocks in order in one interpreter, then its
shell blocks), and tornavex/__init__.pyi gives every public signature the module has."""

import ast
import dataclasses
import inspect
import os
import re
import shutil
import subprocess
import sys

import pytest

import tornavex
from conftest import CLI, SOURCE, run_python

PAGE = (SOURCE / "docs" / "python.md").read_text()
STUB = ast.parse((SOURCE / "python" / "tornavex" / "__init__.pyi").read_text())


def blocks(language):
    return re.findall(rf"^```{language}\n(.*?)^```", PAGE, re.S | re.M)


def test_the_walk_through_runs(scratch):
    shutil.copytree(SOURCE / "examples", scratch / "examples")
    code = "\n".join(blocks("python"))
    assert "tornavex.identify" in code and "board.apply()" in code
    run = run_python(code, scratch)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "PASS" in run.stdout
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return
    assert (scratch / "read.png").stat().st_size > 0 and (scratch / "steps.png").stat().st_size > 0


def test_the_shell_examples_run(scratch):
    shutil.copytree(SOURCE / "examples", scratch / "examples")
    tools = scratch / "bin"
    tools.mkdir()
    (tools / "python3").symlink_to(sys.executable)
    (tools / "tornavex-cli").symlink_to(CLI)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")
    shell = blocks("sh")
    assert len(shell) == 2
    for block in shell:
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=scratch, env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, block + run.stdout + run.stderr
    assert (scratch / "production.xml").exists() and (scratch / "bench.xml").exists()


def stub_signature(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    names = [(a.arg, "positional", d is not None) for a, d in zip(positional, defaults)]
    if args.vararg:
        names.append((args.vararg.arg, "*", False))
    names += [(a.arg, "keyword", d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [n for n in names if n[0] not in ("self", "cls")]


def runtime_signature(function):
    kinds = {
        inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
        inspect.Parameter.POSITIONAL_ONLY: "positional",
        inspect.Parameter.VAR_POSITIONAL: "*",
        inspect.Parameter.KEYWORD_ONLY: "keyword",
    }
    return [(p.name, kinds[p.kind], p.default is not inspect.Parameter.empty)
            for p in inspect.signature(function).parameters.values()
            if p.name not in ("self", "cls") and not p.name.startswith("_")]


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def public_members(cls):
    own = {}
    for klass in cls.__mro__:
        if klass.__module__.startswith("tornavex"):
            own.update({k: v for k, v in vars(klass).items() if not k.startswith("_") and k not in own})
    return own


STUBBED = {node.name: node for node in STUB.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


@pytest.mark.parametrize("name", sorted(tornavex.__all__))
def test_the_stub_gives_every_public_signature(name):
    assert name in STUBBED, f"{name} is not in __init__.pyi"
    node, runtime = STUBBED[name], getattr(tornavex, name)
    if isinstance(node, ast.FunctionDef):
        assert stub_signature(node) == runtime_signature(runtime)
        return
    methods = {}
    for n in node.body:
        if isinstance(n, ast.FunctionDef) and not any(isinstance(d, ast.Attribute) for d in n.decorator_list):
            methods.setdefault(n.name, n)
    fields = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
    if dataclasses.is_dataclass(runtime):
        assert fields == [f.name for f in dataclasses.fields(runtime) if f.name not in _inherited(runtime)]
    for member, value in public_members(runtime).items():
        if dataclasses.is_dataclass(runtime) and member in {f.name for f in dataclasses.fields(runtime)}:
            continue
        assert member in methods or member in fields or _stubbed_in_base(node, member), f"{name}.{member}"
    for method, stub in methods.items():
        value = inspect.getattr_static(runtime, method)
        if is_property(stub):
            assert isinstance(value, property), f"{name}.{method} is not a property"
        elif method not in ("__enter__", "__exit__") or not isinstance(value, property):
            assert stub_signature(stub) == runtime_signature(getattr(runtime, method)), f"{name}.{method}"


def _inherited(cls):
    base = next((b for b in cls.__mro__[1:] if dataclasses.is_dataclass(b)), None)
    return {f.name for f in dataclasses.fields(base)} if base else set()


def _stubbed_in_base(node, member):
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in STUBBED:
            parent = STUBBED[base.id]
            if any(getattr(n, "name", None) == member or getattr(getattr(n, "target", None), "id", None) == member
                   for n in parent.body):
                return True
    return False
