"""The function library's registry binds a call as a `def` with the parameter
list its signature shows does (same TypeError, same message), a user
subclass's inherited methods too; the kernel functions and hooks are
functions written in Python and refuse a call as such."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown, python_refusal
from velmora.orvix import _functions
from velmora.orvix._functions import KernelFunction

CALLS = WRONG_CALLS + [
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((), {"func": len, "other": 1}),
    ((len,), {"func": len}),
    ((), {"func_name": "wait", "name": "x"}),
    (("wait",), {"func_name": "wait"}),
    ((), {"is_runtime": True, "is_symbol": False, "is_other": 1}),
    ((True,), {"is_runtime": True}),
    ((), {"instance": None, "owner": None}),
    ((), {"protocol": 2}),
]


def registry_class():
    class Registry(KernelFunction):
        all_func = {}
    return Registry


METHODS = ["__init__", "proxy_pre", "proxy_if", "proxy_for", "proxy_assign", "pre_call", "if_call", "for_call",
           "assign_call", "has_func", "get_func", "__get__", "__reduce_ex__", "__repr__"]


@pytest.mark.parametrize("name", METHODS)
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(name, args, kwargs):
    for cls in (KernelFunction, registry_class()):
        assert_refuses_as_shown(getattr(cls(len), name), args, kwargs)


def wrap_as_written(cls, *, is_runtime=False, is_symbol=False):
    """The class method `wrap` as written in Python, the class its first parameter."""


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_wrap_refuses_a_call_as_its_signature_does_and_a_positional_flag_as_a_class_method_does(args, kwargs):
    for cls in (KernelFunction, registry_class()):
        if args:
            expected = python_refusal(wrap_as_written, (cls,) + args, kwargs, "KernelFunction.wrap")
            with pytest.raises(TypeError) as caught:
                cls.wrap(*args, **kwargs)
            assert str(caught.value) == expected
        else:
            assert_refuses_as_shown(cls.wrap, args, kwargs)


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_the_decorator_refuses_a_call_as_its_signature_does(args, kwargs):
    assert_refuses_as_shown(registry_class().wrap(), args, kwargs)


PYTHON_FUNCTIONS = list(KernelFunction.all_func) + ["pre_init_frame", "assign_capture", "with_if_ever_triggered",
                                                    "with_for_loop"]


@pytest.mark.parametrize("name", PYTHON_FUNCTIONS)
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_kernel_function_refuses_a_call_as_a_function_written_in_python(name, args, kwargs):
    function = getattr(_functions, name)
    expected = python_refusal(getattr(function, "__wrapped__", function), args, kwargs)
    if expected is not None:
        with pytest.raises(TypeError) as caught:
            function(*args, **kwargs)
        assert str(caught.value) == expected


def test_keyword_arguments_reach_the_methods_by_name():
    registry = registry_class()
    entry = registry(func=len)
    assert entry._func is len
    hook = entry.proxy_pre(func=lambda *a: None)
    assert entry.on_pre is hook
    decorated = registry.wrap(is_symbol=True)(lambda: None)
    assert decorated.is_symbol is True and registry.has_func(func_name="<lambda>")
    assert registry.get_func(func_name="ov.<lambda>") is decorated
    assert registry.has_func(**{LoudName("func_name"): "ov.wait"}) is False


@pytest.mark.parametrize("name", ["has_func", "get_func"])
@pytest.mark.parametrize("bad", [None, 1, LoudName("wait")])
def test_a_name_that_is_not_exactly_a_text_is_refused(name, bad):
    with pytest.raises(TypeError) as caught:
        getattr(KernelFunction, name)(bad)
    assert str(caught.value) == (f"Argument 'func_name' has incorrect type (expected str, got "
                                 f"{type(bad).__name__})")
