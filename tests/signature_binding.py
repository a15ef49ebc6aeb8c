"""Shared checks that a C function binds its arguments as the `def` with the
parameter list `inspect.signature` shows would: the same TypeError message
for every call such a `def` refuses."""
import inspect
import re

import pytest

# Calls of wrong shapes for most parameter lists: none, too many, a name
# given twice, an unknown name, and names common across the modules.
WRONG_CALLS = [
    ((), {}),
    ((1, 2, 3, 4, 5, 6, 7, 8), {}),
    ((1,), {"ir_list": []}),
    (([],), {"ir_list": []}),
    ((), {"no_such_parameter": 1}),
    ((1, 2), {"index": 0}),
    ((), {"IR_list": [], "ir_list": []}),
    ((), {"self": 1}),
    # an unknown name beside positional-only names given as keywords: the latter are reported
    ((), {"checkers": (), "program": None}),
    ((), {"no_such_parameter": 1, "scope": None, "kernel": None, "x": 0}),
]


class LoudName(str):
    """A keyword name whose comparison raises (its hash is the text's)."""

    def __eq__(self, other):
        raise AssertionError("the keyword name's __eq__ ran")

    __hash__ = str.__hash__


def def_refusal(function, args, kwargs):
    """The TypeError message of a def with the function's shown parameters, or None when it binds."""
    params = str(inspect.signature(function))[1:-1]
    namespace = {}
    exec(f"def {function.__name__}({params}):\n    pass", namespace)
    try:
        namespace[function.__name__](*args, **kwargs)
    except TypeError as e:
        # From 3.13 a def adds a spelling hint to an unknown keyword's message
        # ("... 'IR_list'. Did you mean 'ir_list'?"); the C functions give the
        # message without it.
        return re.sub(r"\. Did you mean '[^']*'\?$", "", str(e))
    return None


def assert_refuses_as_shown(function, args, kwargs):
    """`function(*args, **kwargs)` raises the TypeError its shown signature's def raises (when that refuses)."""
    expected = def_refusal(function, args, kwargs)
    if expected is None:
        return False
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert str(caught.value) == expected, f"{function.__qualname__}: {caught.value} (a def: {expected})"
    return True


def python_refusal(function, args, kwargs, qualname=None):
    """The TypeError message of a function written in Python with the function's shown parameters (without
    annotations) and its qualified name (or `qualname`), or None when it binds: what a method written in Python
    says, `self` counted when `args` holds it."""
    namespace, parts, star = {}, [], False
    params = list(inspect.signature(function).parameters.values())
    for i, p in enumerate(params):
        if p.kind is p.VAR_POSITIONAL:
            parts.append("*" + p.name)
            star = True
            continue
        if p.kind is p.VAR_KEYWORD:
            parts.append("**" + p.name)
            continue
        if p.kind is p.KEYWORD_ONLY and not star:
            parts.append("*")
            star = True
        namespace[f"_default{i}"] = p.default
        parts.append(p.name if p.default is p.empty else f"{p.name}=_default{i}")
        if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY):
            parts.append("/")
    exec(f"def {function.__name__}({', '.join(parts)}):\n    pass", namespace)
    written = namespace[function.__name__]
    written.__qualname__ = qualname or function.__qualname__
    try:
        written(*args, **kwargs)
    except TypeError as e:
        return str(e)
    return None
