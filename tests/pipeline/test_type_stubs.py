"""The installed package carries type stubs (`.pyi` beside each public module, and `py.typed`) that
agree with the modules: a stub checker finds no difference, and every public name and signature
in a stub is the one `inspect` shows at run time, both ways round.

After adding a public name or changing a signature, regenerate the stubs with
`python tools/make_stubs.py` (in a venv holding the fresh build) and commit them."""
import ast
import importlib
import importlib.machinery
import importlib.util
import inspect
import os
import pathlib
import pkgutil
import subprocess
import sys

import pytest

import velmora


def _extension_modules():
    """The package's compiled modules (the shared libraries beside them are no modules), less the
    test hooks, which are private."""
    names = []
    for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
        leaf = info.name.rpartition(".")[2]
        if leaf.startswith("libvelmora_") or info.name == "velmora._testhooks":
            continue
        origin = importlib.util.find_spec(info.name).origin or ""
        if any(origin.endswith(suffix) for suffix in importlib.machinery.EXTENSION_SUFFIXES):
            names.append(info.name)
    return sorted(names)


MODULES = _extension_modules()

ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")

P = inspect.Parameter


def _stub_tree(modname):
    module = importlib.import_module(modname)
    path = pathlib.Path(module.__file__).parent / (modname.rpartition(".")[2] + ".pyi")
    assert path.is_file(), f"{modname}: no stub installed beside the module ({path})"
    return module, ast.parse(path.read_text(), str(path))


def _defined(body):
    """name -> node for what a stub body defines (classes, functions, values, names imported as)."""
    out = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            out.setdefault(node.name, node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out[node.target.id] = node
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    out[target.id] = node
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.asname == alias.name:
                    out[alias.name] = node
    return out


def _stub_params(fn):
    """(name, kind, has default) of a stub function's parameters, in order."""
    a = fn.args
    out = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        kind = P.POSITIONAL_ONLY if i < len(a.posonlyargs) else P.POSITIONAL_OR_KEYWORD
        out.append((arg.arg, kind, default is not None))
    if a.vararg:
        out.append((a.vararg.arg, P.VAR_POSITIONAL, False))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, P.KEYWORD_ONLY, default is not None))
    if a.kwarg:
        out.append((a.kwarg.arg, P.VAR_KEYWORD, False))
    return out


def _runtime_params(obj, first=None):
    """The same triples from inspect, or None when inspect cannot read a signature."""
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return None
    out = [(first, P.POSITIONAL_OR_KEYWORD, False)] if first else []
    out += [(p.name, p.kind, p.default is not P.empty) for p in sig.parameters.values()]
    return out


def _decorators(fn):
    return {d.id for d in fn.decorator_list if isinstance(d, ast.Name)}


def _check_function(what, fn, runtime_params):
    """A problem text when a stub function differs from what inspect shows, else None."""
    stub = _stub_params(fn)
    if runtime_params is None:
        # inspect cannot read it: the stub takes any arguments.
        kinds = [kind for _, kind, _ in stub]
        if P.VAR_POSITIONAL in kinds and P.VAR_KEYWORD in kinds:
            return None
        return f"{what}: inspect reads no signature, the stub has {_shown(stub)}"
    if stub != runtime_params:
        return f"{what}: stub {_shown(stub)} != inspect {_shown(runtime_params)}"
    return None


def _shown(params):
    """Parameter triples as a signature text, e.g. (self, /, a, b=..., *, c=...)."""
    parts = []
    for i, (name, kind, default) in enumerate(params):
        if kind is P.KEYWORD_ONLY and not any(k in (P.KEYWORD_ONLY, P.VAR_POSITIONAL) for _, k, _ in params[:i]):
            parts.append("*")
        prefix = {P.VAR_POSITIONAL: "*", P.VAR_KEYWORD: "**"}.get(kind, "")
        parts.append(prefix + name + ("=..." if default else ""))
        if kind is P.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1][1] is not P.POSITIONAL_ONLY):
            parts.append("/")
    return "(" + ", ".join(parts) + ")"


def _expected_names(module):
    """The public names a module offers: its `__all__`, and the classes and functions it defines."""
    names = set(getattr(module, "__all__", ()))
    for name, obj in vars(module).items():
        if name.startswith("_"):
            continue
        if (isinstance(obj, type) or callable(obj)) and getattr(obj, "__module__", None) == module.__name__:
            names.add(name)
    return names


def _class_problems(qual, cls, node):
    problems = []
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            # A property's setter repeats its getter's name.
            members.setdefault(item.name, item)
        elif isinstance(item, (ast.AnnAssign, ast.Assign, ast.ClassDef)):
            members.update(_defined([item]))
    public = {n for n in vars(cls) if not n.startswith("_")}
    missing = public - set(members)
    if missing:
        problems.append(f"{qual}: public members missing from the stub: {sorted(missing)}")
    for name, item in members.items():
        if name.startswith("_") and not (name.startswith("__") and name.endswith("__")):
            continue
        if not hasattr(cls, name) and name not in getattr(cls, "__dataclass_fields__", ()):
            problems.append(f"{qual}.{name}: in the stub, not at run time")
            continue
        if not isinstance(item, ast.FunctionDef):
            continue
        marks = _decorators(item)
        if "property" in marks:
            if not isinstance(inspect.getattr_static(cls, name), property):
                problems.append(f"{qual}.{name}: a property in the stub only")
            continue
        if name == "__init__" and not issubclass(cls, (type, BaseException)) and _runtime_params(cls) is not None:
            # A type checker reads a constructor's parameters from the class, as inspect does.
            runtime = _runtime_params(cls, first="self")
        elif "classmethod" in marks:
            runtime = _runtime_params(getattr(cls, name), first="cls")
        elif "staticmethod" in marks:
            runtime = _runtime_params(getattr(cls, name))
        else:
            runtime = _runtime_params(inspect.getattr_static(cls, name))
        problems.append(_check_function(f"{qual}.{name}", item, runtime))
    return problems


def test_package_is_typed():
    assert (pathlib.Path(velmora.__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize("modname", MODULES)
def test_stub_matches_inspect(modname):
    module, tree = _stub_tree(modname)
    defined = _defined(tree.body)
    public = {n for n in defined if not n.startswith("_")}
    problems = []
    missing = _expected_names(module) - public
    if missing:
        problems.append(f"public names missing from the stub: {sorted(missing)}")
    extra = {n for n in public if not hasattr(module, n)}
    if extra:
        problems.append(f"names in the stub that the module lacks: {sorted(extra)}")
    if hasattr(module, "__all__"):
        node = defined.get("__all__")
        stub_all = ast.literal_eval(node.value) if node is not None else None
        if stub_all is None or list(stub_all) != list(module.__all__):
            problems.append(f"__all__ differs: stub {stub_all}, module {list(module.__all__)}")
    for name in sorted(public & set(dir(module))):
        node, obj = defined[name], getattr(module, name)
        if isinstance(node, ast.ClassDef):
            if not isinstance(obj, type):
                problems.append(f"{name}: a class in the stub, {type(obj).__name__} at run time")
            else:
                problems += _class_problems(name, obj, node)
        elif isinstance(node, ast.FunctionDef):
            problems.append(_check_function(name, node, _runtime_params(obj)))
    problems = [p for p in problems if p]
    assert not problems, "\n".join(problems)


def test_stub_checker_finds_no_difference(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        if os.environ.get("CI"):
            pytest.fail("mypy (the test extra) is not installed")
        pytest.skip("mypy (the test extra) is not installed")
    # Run outside the source tree, so the installed package (with its stubs) is what is checked.
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), *MODULES],
        cwd=tmp_path, capture_output=True, text=True,
        env={k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")},
    )
    assert done.returncode == 0, done.stdout + done.stderr
