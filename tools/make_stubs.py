#!/usr/bin/env python3
"""Write the type stubs (.pyi) of velmora's public extension modules from the installed package.

    python tools/make_stubs.py            # rewrite src/velmora/**/<module>.pyi
    python tools/make_stubs.py --check    # exit 1 and name the stale files, write nothing

Run it with the interpreter of a venv holding a fresh build (tools/dev-install NAME), after adding or
renaming a public name or changing a signature, and commit the result. The stubs hold what the
modules show at run time: the public names (`__all__`, else the names the module defines), classes
with their bases, metaclass, methods, properties and constants, and every signature as
`inspect.signature` gives it. An annotation is kept where it names a builtin type or a class the
stub can import; anything else is left open (`Any`).
"""
from __future__ import annotations

import abc
import argparse
import builtins
import enum
import importlib
import importlib.machinery
import importlib.util
import inspect
import pathlib
import pkgutil
import sys
import types
import typing

# Extension modules that are not part of the package's interface.
PRIVATE = {"velmora._testhooks"}
# The shared C++ libraries installed beside the modules: no Python modules.
LIBRARY_PREFIX = "libvelmora_"


def public_extension_modules() -> list[str]:
    """Every extension module the installed package holds, but the private ones."""
    import velmora

    out = []
    for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
        if info.name in PRIVATE or info.name.rpartition(".")[2].startswith(LIBRARY_PREFIX):
            continue
        spec = importlib.util.find_spec(info.name)
        origin = spec.origin if spec is not None else None
        if origin and origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            out.append(info.name)
    return sorted(out)


TOP = pathlib.Path(__file__).resolve().parent.parent

# Class members a stub does not spell out: the interpreter's bookkeeping and the class-level
# signature descriptor (the constructor's parameters are written on `__init__`).
SKIPPED_MEMBERS = {
    "__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__annotations__",
    "__signature__", "__text_signature__", "__abstractmethods__", "__slots__", "__hash__",
    "__getstate__", "__setstate__", "__reduce__", "__reduce_ex__", "__getattr__", "__setattr__",
    "__dataclass_fields__", "__dataclass_params__", "__firstlineno__",
    "__static_attributes__", "__orig_bases__", "__parameters__", "__init_subclass__",
    "__subclasshook__", "__class_getitem__", "__weakrefoffset__", "__class__",
}

BINDING_META = "_pybind11_type"

PLAIN_TYPES = (bool, int, float, complex, str, bytes, list, dict, tuple, set, frozenset)
BUILTIN_NAMES = {t.__name__: t for t in PLAIN_TYPES}


def stub_path(modname: str) -> pathlib.Path:
    """Where the stub of a module lives in the source tree."""
    parts = modname.split(".")
    return TOP / "src" / pathlib.Path(*parts[:-1]) / (parts[-1] + ".pyi")


def public_names(module: types.ModuleType) -> list[str]:
    """The names a module offers: its `__all__` and the public classes and functions it defines;
    without `__all__`, every public name it defines and the names it takes over from another
    module's `__all__`."""
    listed = getattr(module, "__all__", None)
    out = list(listed) if listed is not None else []
    for name, obj in vars(module).items():
        if name.startswith("_") or name in out or isinstance(obj, types.ModuleType):
            continue
        if defined_here(module, obj):
            out.append(name)
        elif listed is None and taken_over(obj):
            out.append(name)
    return out


def defined_here(module: types.ModuleType, obj: object) -> bool:
    """True for a class or function the module itself defines, and, in a module without `__all__`,
    a plain value (a flag, a table) it holds."""
    owner = getattr(obj, "__module__", None)
    if isinstance(obj, type) or callable(obj):
        return owner == module.__name__
    return not hasattr(module, "__all__") and not isinstance(obj, typing.TypeVar) and owner in (None, module.__name__)


def taken_over(obj: object) -> bool:
    """True for a class or function another velmora module lists in its `__all__`."""
    owner = getattr(obj, "__module__", None)
    if not isinstance(owner, str) or not owner.startswith("velmora."):
        return False
    other = sys.modules.get(owner)
    name = getattr(obj, "__name__", None)
    return other is not None and name in getattr(other, "__all__", ()) and getattr(other, name, None) is obj


def has_signature(obj: object) -> bool:
    """True when inspect reads a signature of the object."""
    try:
        inspect.signature(obj)
    except (TypeError, ValueError):
        return False
    return True


def own_layout(cls: type) -> bool:
    """True for a class whose instances have a C layout of their own (a disjoint base): larger than
    its base's beyond the dict and weak-reference slots a Python class adds."""
    base = cls.__base__
    if base is None:
        return False
    if cls.__itemsize__ or base.__itemsize__:
        return (cls.__basicsize__, cls.__itemsize__) != (base.__basicsize__, base.__itemsize__)
    size = cls.__basicsize__
    slot = object.__basicsize__ // 2  # one pointer
    if not base.__weakrefoffset__ and cls.__weakrefoffset__ and cls.__weakrefoffset__ + slot == size:
        size -= slot
    if not base.__dictoffset__ and cls.__dictoffset__ > 0 and cls.__dictoffset__ + slot == size:
        size -= slot
    return size != base.__basicsize__


class Writer:
    """The text of one stub and the imports it needs."""

    def __init__(self, module: types.ModuleType):
        self.module = module
        self.imports: set[str] = set()
        self.typing_names: set[str] = {"Any"}
        self.binding_meta = False
        self.binding_meta_abc = False
        self.disjoint = False
        self.lines: list[str] = []

    # ---- names of classes and annotations ----
    def class_ref(self, cls: type) -> str | None:
        """A name by which the stub reaches a class, or None when it has no public path."""
        if cls.__module__ == "builtins":
            return cls.__qualname__ if getattr(builtins, cls.__name__, None) is cls else None
        if cls.__module__ == self.module.__name__ and getattr(self.module, cls.__qualname__.split(".")[0], None) is not None:
            return cls.__qualname__ if self.reachable(self.module, cls) else None
        if cls.__module__.startswith(("pybind11", "importlib", "_")):
            return None
        try:
            owner = importlib.import_module(cls.__module__)
        except ImportError:
            return None
        if not self.reachable(owner, cls):
            return None
        self.imports.add(cls.__module__)
        return f"{cls.__module__}.{cls.__qualname__}"

    @staticmethod
    def reachable(owner: types.ModuleType, cls: type) -> bool:
        obj: object = owner
        for part in cls.__qualname__.split("."):
            obj = getattr(obj, part, None)
        return obj is cls

    def annotation(self, ann: object) -> str | None:
        """The text of an annotation, or None where the stub leaves the type open."""
        if ann is inspect.Parameter.empty:
            return None
        if ann is None or ann is type(None):
            return "None"
        if isinstance(ann, str):
            ann = BUILTIN_NAMES.get(ann.strip(), ann)
            if ann == "None":
                return "None"
        if isinstance(ann, type) and not isinstance(ann, types.GenericAlias):
            return self.class_ref(ann)
        return None

    def parameter(self, p: inspect.Parameter) -> str:
        text = p.name
        if p.kind is inspect.Parameter.VAR_POSITIONAL:
            text = "*" + text
        elif p.kind is inspect.Parameter.VAR_KEYWORD:
            text = "**" + text
        ann = self.annotation(p.annotation)
        if ann is not None and p.default is not inspect.Parameter.empty:
            # A default outside the annotated type (None for an int) widens the type.
            if p.default is None and ann != "None":
                ann = f"{ann} | None"
            elif not (isinstance(p.annotation, type) and isinstance(p.default, p.annotation)):
                kind = BUILTIN_NAMES.get(p.annotation) if isinstance(p.annotation, str) else p.annotation
                if not (isinstance(kind, type) and isinstance(p.default, kind)):
                    ann = None
        if ann is not None:
            text += ": " + ann
        if p.default is not inspect.Parameter.empty:
            text += " = ..." if ann is not None else "=..."
        return text

    def signature_text(self, sig: inspect.Signature, first: str | None = None) -> str:
        params = list(sig.parameters.values())
        parts: list[str] = []
        if first:
            parts.append(first)
        saw_star = False
        for i, p in enumerate(params):
            if p.kind is inspect.Parameter.KEYWORD_ONLY and not saw_star:
                parts.append("*")
                saw_star = True
            if p.kind is inspect.Parameter.VAR_POSITIONAL:
                saw_star = True
            parts.append(self.parameter(p))
            if p.kind is inspect.Parameter.POSITIONAL_ONLY and (
                    i + 1 == len(params) or params[i + 1].kind is not inspect.Parameter.POSITIONAL_ONLY):
                parts.append("/")
        ret = self.annotation(sig.return_annotation)
        return f"({', '.join(parts)})" + (f" -> {ret}" if ret is not None else "")

    # ---- writing ----
    def function(self, indent: str, name: str, obj: object, decorator: str | None = None,
                 first: str | None = None) -> None:
        try:
            sig = inspect.signature(obj)
        except (TypeError, ValueError):
            sig = None
        if decorator:
            self.lines.append(f"{indent}@{decorator}")
        if sig is None:
            head = (first or "self") + ", " if decorator != "staticmethod" and first != "" else ""
            self.lines.append(f"{indent}def {name}({head}*args: Any, **kwargs: Any) -> Any: ...")
        else:
            self.lines.append(f"{indent}def {name}{self.signature_text(sig, first)}: ...")

    def value(self, indent: str, name: str, obj: object) -> None:
        kind = type(obj)
        ref = self.class_ref(kind) if kind in PLAIN_TYPES or kind.__module__ != "builtins" else None
        self.lines.append(f"{indent}{name}: {ref or 'Any'}")

    def klass(self, indent: str, name: str, cls: type) -> None:
        named = [(b, ref) for b in cls.__bases__ if b is not object and (ref := self.class_ref(b))]
        bases = [ref for _, ref in named]
        meta = type(cls)
        if meta is not type and not issubclass(cls, enum.Enum) and not any(type(b) is meta for b, _ in named):
            ref = self.class_ref(meta)
            if ref is None and meta.__module__.startswith("pybind11"):
                # The binding library's metaclass has no importable name: a private stand-in.
                self.binding_meta = True
                ref = BINDING_META
            if ref is not None:
                bases.append(f"metaclass={ref}")
        if meta.__module__.startswith("pybind11") and any(isinstance(b, abc.ABCMeta) for b, _ in named):
            # A bound class deriving abc.ABC too: the stand-in derives ABCMeta, as a checker needs.
            self.binding_meta_abc = True
        if own_layout(cls) and not issubclass(cls, BaseException) and cls.__module__ == self.module.__name__ \
                and not meta.__module__.startswith("pybind11"):
            self.disjoint = True
            self.lines.append(f"{indent}@disjoint_base")
        head = f"{indent}class {name}({', '.join(bases)}):" if bases else f"{indent}class {name}:"
        self.lines.append(head)
        body_start = len(self.lines)
        inner = indent + "    "
        if issubclass(cls, enum.Enum):
            for member in cls.__members__:
                self.lines.append(f"{inner}{member} = ...")
        else:
            fields = vars(cls).get("__dataclass_fields__", {})
            for key, field in fields.items():
                # A data class's fields are instance attributes the class body does not hold.
                if not key.startswith("_") and key not in vars(cls):
                    self.lines.append(f"{inner}{key}: {self.annotation(field.type) or 'Any'}")
            if fields:
                # Data classes gain `__replace__` (for copy.replace) from 3.13 on.
                self.imports.add("sys")
                self.lines.append(f"{inner}if sys.version_info >= (3, 13):")
                self.lines.append(f"{inner}    def __replace__(self, /, **changes: Any) -> Any: ...")
            for key, raw in vars(cls).items():
                if key == "__replace__" and fields:
                    continue
                if key in SKIPPED_MEMBERS or (key.startswith("_") and not (key.startswith("__") and key.endswith("__"))):
                    continue
                self.member(inner, cls, key, raw)
        if len(self.lines) == body_start:
            self.lines.append(f"{inner}...")

    def member(self, indent: str, cls: type, key: str, raw: object) -> None:
        if isinstance(raw, staticmethod):
            self.function(indent, key, raw.__func__, "staticmethod")
        elif isinstance(raw, (classmethod, types.ClassMethodDescriptorType)):
            self.function(indent, key, getattr(cls, key), "classmethod", first="cls")
        elif isinstance(raw, property):
            self.lines.append(f"{indent}@property")
            self.lines.append(f"{indent}def {key}(self) -> Any: ...")
            if raw.fset is not None:
                self.lines.append(f"{indent}@{key}.setter")
                self.lines.append(f"{indent}def {key}(self, value: Any) -> None: ...")
        elif isinstance(raw, (types.GetSetDescriptorType, types.MemberDescriptorType)):
            self.lines.append(f"{indent}{key}: Any")
        elif isinstance(raw, type):
            self.klass(indent, key, raw)
        elif callable(raw) or isinstance(raw, (types.WrapperDescriptorType, types.MethodDescriptorType)):
            if key == "__init__" and not issubclass(cls, (type, BaseException)) and has_signature(cls):
                # inspect reads the constructor's parameters from the class (its signature descriptor
                # where it has one), as a type checker does.
                self.function(indent, key, cls, first="self")
            elif key == "__new__":
                self.function(indent, key, getattr(cls, key), "staticmethod")
            else:
                self.function(indent, key, raw)
        elif raw is None:
            return
        elif key == "__match_args__" and isinstance(raw, tuple):
            self.lines.append(f"{indent}__match_args__ = {raw!r}")
        else:
            self.value(indent, key, raw)

    def module_entry(self, name: str) -> None:
        obj = getattr(self.module, name)
        owner = getattr(obj, "__module__", None)
        if isinstance(obj, typing.TypeVar):
            self.typing_names.add("TypeVar")
            self.lines.append(f'{name} = TypeVar("{name}")')
        elif (isinstance(obj, type) or callable(obj)) and isinstance(owner, str) and owner != self.module.__name__ \
                and owner.startswith("velmora.") and getattr(sys.modules.get(owner), name, None) is obj:
            self.lines.append(f"from {owner} import {name} as {name}")
        elif isinstance(obj, type):
            self.klass("", name, obj)
        elif callable(obj):
            self.function("", name, obj, first="")
        else:
            self.value("", name, obj)

    def text(self) -> str:
        names = public_names(self.module)
        body_lines: list[str] = []
        for name in names:
            self.lines = []
            self.module_entry(name)
            if len(self.lines) > 1 and body_lines and body_lines[-1]:
                body_lines.append("")
            body_lines.extend(self.lines)
            if len(self.lines) > 1:
                body_lines.append("")
        head = [f'"""Type stub of {self.module.__name__} (made by tools/make_stubs.py from the built module)."""',
                "# Regenerate after changing a public name or signature: python tools/make_stubs.py", ""]
        head.append(f"from typing import {', '.join(sorted(self.typing_names))}")
        if self.disjoint:
            head.append("from typing_extensions import disjoint_base")
        head.extend(f"import {m}" for m in sorted(self.imports))
        head.append("")
        listed = getattr(self.module, "__all__", None)
        if listed is not None:
            names = ", ".join(f'"{n}"' for n in listed)
            head.append(f"__all__ = ({names},)" if isinstance(listed, tuple) else f"__all__ = [{names}]")
            head.append("")
        if self.binding_meta:
            if self.binding_meta_abc:
                self.imports.discard("abc")
                head.insert(head.index("") + 1, "import abc")
            head.append(f"class {BINDING_META}({'abc.ABCMeta' if self.binding_meta_abc else 'type'}):")
            head.append('    """The metaclass of the classes the binding library makes (not importable)."""')
            head.append("")
        while body_lines and not body_lines[-1]:
            body_lines.pop()
        return "\n".join(head + body_lines) + "\n"


def render(modname: str) -> str:
    """The stub text of one module."""
    return Writer(importlib.import_module(modname)).text()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only report stubs that differ from the build")
    args = parser.parse_args(argv)
    stale = []
    for modname in public_extension_modules():
        path = stub_path(modname)
        text = render(modname)
        old = path.read_text() if path.exists() else None
        if old != text:
            stale.append(path)
            if not args.check:
                path.write_text(text)
    verb = "stale" if args.check else "written"
    for path in stale:
        print(f"{verb}: {path.relative_to(TOP)}")
    return 1 if (args.check and stale) else 0


if __name__ == "__main__":
    sys.exit(main())
