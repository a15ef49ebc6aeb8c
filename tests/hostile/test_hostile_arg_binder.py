"""Hostile objects given to methods bound by the runtime's argument binder:
argument values are only handed on (never compared, hashed or converted
while binding), and keyword names that are str subclasses bind by their text
without their own __eq__ running."""
import pytest

from velmora import _testhooks
from velmora.compiler.assembler import Abi, LabelTable


class LoudName(str):
    """A keyword name whose comparison raises (its hash is the text's)."""

    def __eq__(self, other):
        raise AssertionError("the keyword name's __eq__ ran")

    __hash__ = str.__hash__


class Untouchable:
    """A value that raises on every protocol the binding might use."""

    def __eq__(self, other):
        raise AssertionError("__eq__ ran")

    def __hash__(self):
        raise AssertionError("__hash__ ran")

    def __index__(self):
        raise AssertionError("__index__ ran")

    def __bool__(self):
        raise AssertionError("__bool__ ran")


@pytest.mark.parametrize("call, expected", [
    (lambda: _testhooks.bound_noop(**{LoudName("a"): 5}), 5),
    (lambda: _testhooks.bind_args("a, b=1", **{LoudName("b"): 2, "a": 1})[0], {"a": 1, "b": 2}),
    (lambda: LabelTable().get(**{LoudName("key"): "x", LoudName("default"): 7}), 7),
])
def test_a_str_subclass_keyword_binds_by_its_text(call, expected):
    assert call() == expected


def test_a_value_is_handed_on_untouched():
    value = Untouchable()
    assert _testhooks.bound_noop(value, b=value) is value
    values, _, extra_positional, extra_keywords = _testhooks.bind_args("a, *rest, **kw", value, value, z=value)
    assert values["a"] is value and extra_positional[0] is value and extra_keywords["z"] is value


@pytest.mark.parametrize("call", [
    lambda: _testhooks.bound_noop(**{LoudName("c"): 1}),
    lambda: Abi.parse(**{LoudName("nope"): "nop"}),
])
def test_an_unknown_str_subclass_keyword_is_refused_without_running_its_code(call):
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        call()
