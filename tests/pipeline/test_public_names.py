"""Every public class, function, method and property of every velmora module has a docstring with a
summary line, a signature that `inspect.signature` reads (and so `help()` shows), and a qualified name
that reads as in a class statement: `Class.method`, never a binding library's record name."""
import importlib
import inspect
import pkgutil
import pydoc
import re
import types

import pytest

import velmora

# Private modules that are not part of the package's interface.
NOT_PUBLIC = {"velmora._testhooks"}


def _modules():
    names = ["velmora"]
    for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
        # The shared C++ libraries installed beside the modules are no Python modules.
        if info.name.rpartition(".")[2].startswith("libvelmora_"):
            continue
        if info.name not in NOT_PUBLIC:
            names.append(info.name)
    return sorted(names)


def _public_names(module):
    listed = getattr(module, "__all__", None)
    if listed is None:
        listed = [n for n in vars(module) if not n.startswith("_")]
    out = []
    for name in listed:
        obj = getattr(module, name)
        # Names another module defines are checked with that module.
        if getattr(obj, "__module__", None) != module.__name__:
            continue
        if isinstance(obj, type) or callable(obj):
            out.append(name)
    return out


def _members(cls):
    """The public callables and properties a class defines itself, with their raw dict entries."""
    for name, raw in vars(cls).items():
        if name.startswith("_"):
            continue
        if isinstance(raw, (staticmethod, classmethod)):
            yield name, raw, raw.__func__
        elif isinstance(raw, property):
            yield name, raw, raw
        elif callable(raw) and not isinstance(raw, type):
            yield name, raw, raw


def _targets():
    out = []
    for modname in _modules():
        module = importlib.import_module(modname)
        for name in _public_names(module):
            out.append(pytest.param(modname, name, id=f"{modname}.{name}"))
    return out


def _summary_problem(what, doc):
    if not isinstance(doc, str) or not doc.strip():
        return f"{what}: no docstring"
    if not doc.strip().splitlines()[0].strip():
        return f"{what}: docstring has no summary line"
    return None


def _signature_problem(what, obj):
    try:
        inspect.signature(obj)
    except (TypeError, ValueError) as exc:
        return f"{what}: inspect.signature fails: {exc!r}"
    return None


def _squeezed(text):
    return re.sub(r"[\s|,]", "", text)


def _takes_base_arguments(cls):
    """An exception class takes BaseException's arguments and a metaclass type's: neither has a signature
    of its own to show."""
    return isinstance(cls, type) and issubclass(cls, (BaseException, type))


def _borrowed(cls, target):
    """A Python function another module defines, set on the class (a mapping's mixin methods)."""
    return isinstance(target, types.FunctionType) and target.__module__ != cls.__module__


@pytest.mark.parametrize("modname, name", _targets())
def test_public_name_documented(modname, name):
    module = importlib.import_module(modname)
    obj = getattr(module, name)
    problems = []
    problems.append(_summary_problem(name, inspect.getdoc(obj) if not isinstance(obj, type) else obj.__doc__))
    if getattr(obj, "__qualname__", name) != name:
        problems.append(f"{name}: __qualname__ is {obj.__qualname__!r}")
    if not _takes_base_arguments(obj):
        problems.append(_signature_problem(name, obj))
    if isinstance(obj, type):
        for member, raw, target in _members(obj):
            what = f"{name}.{member}"
            problems.append(_summary_problem(what, raw.__doc__ if isinstance(raw, property) else target.__doc__))
            if isinstance(raw, property):
                continue
            qual = getattr(target, "__qualname__", None)
            if qual != f"{obj.__qualname__}.{member}" and not _borrowed(obj, target):
                problems.append(f"{what}: __qualname__ is {qual!r}")
            problems.append(_signature_problem(what, target))
            problems.append(_signature_problem(what + " (through the class)", getattr(obj, member)))
    problems = [p for p in problems if p]
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("modname, name", _targets())
def test_help_renders_signature(modname, name):
    obj = getattr(importlib.import_module(modname), name)
    # help() of a callable object shows its class; the class is checked where it is defined.
    if _takes_base_arguments(obj) or not (isinstance(obj, type) or inspect.isroutine(obj)):
        return
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    sig = str(inspect.signature(obj))
    if sig != "()":  # help() leaves an empty parameter list out
        # newer help() breaks a long signature over lines, one parameter a line
        assert _squeezed(sig) in _squeezed(text)


def test_every_module_is_walked():
    """The walk finds the package's extension modules, so a module that fails to import is not skipped."""
    found = set(_modules())
    for expected in ("velmora.orvix._ir", "velmora.compiler.assembler", "velmora.compiler.cmdforge",
                     "velmora.compiler.brisq"):
        assert expected in found
    for modname in found:
        assert isinstance(importlib.import_module(modname), types.ModuleType)
