"""The runtime's argument binder binds a call as a `def` with the same
parameter list does: the same values (defaults included), the same extra
positional and keyword arguments, and the same TypeError with the same
message for every call a `def` refuses."""
import inspect

import pytest

from signature_binding import LoudName
from velmora import _testhooks

PARAMS = [
    "",
    "a",
    "a, b",
    "a, b=None",
    "a, /, b=2",
    "a, b, /",
    "a=1, b=(1, 'x, y'), c='z'",
    "a, *args",
    "a, *args, k=-1, **kwargs",
    "*args, line_num=-1, **kwargs",
    "a, *, k",
    "a, *, k, m=3",
    "a, b, c, d",
    "a, /, **kwargs",
    "a, b, /, c, *, d=4",
    "a, b, c, /",
    "a, b, /, *, k",
    "a, /, b, *, k, **kwargs",
]

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4, 5), {}),
    ((), {"a": 1}),
    ((1,), {"a": 1}),
    ((1,), {"b": 2}),
    ((), {"a": 1, "b": 2}),
    ((1,), {"k": 5}),
    ((1, 2, 3), {"k": 5}),
    ((), {"zz": 1}),
    ((1,), {"a": 1, "b": 2, "zz": 3}),
    ((1,), {"line_num": 7, "other": 8}),
    ((1, 2), {"c": 3, "d": 4}),
    # an unknown keyword before or after a positional-only name given as a keyword: the interpreter names
    # every positional-only one first, in parameter order; a name given twice counts where it comes
    ((), {"zz": (), "a": None}),
    ((1, 2), {"zz": 1, "a": 3}),
    ((), {"b": 1, "a": 2}),
    ((), {"zz": 1, "c": 3, "b": 2, "a": 1}),
    ((1,), {"b": 2, "zz": 3, "a": 1}),
    ((1, 2), {"b": 3, "a": 1}),
    ((1, 2), {"a": 1, "b": 3}),
    # too many positional arguments, or some missing, beside keywords that bind
    ((1, 2, 3), {"a": 1, "k": 5}),
    ((1, 2, 3, 4), {"k": 5}),
    ((), {"k": 1, "zz": 2}),
    ((), {"k": 1, "c": 2}),
]


def python_binding(params, args, kwargs):
    """What a def with this parameter list binds, as bind_args reports it."""
    namespace = {}
    exec(f"def f({params}):\n    return locals()", namespace)
    try:
        bound = namespace["f"](*args, **kwargs)
    except TypeError as e:
        return TypeError, str(e)
    values, extra_positional, extra_keywords = {}, (), {}
    for p in inspect.signature(namespace["f"]).parameters.values():
        if p.kind is p.VAR_POSITIONAL:
            extra_positional = bound[p.name]
        elif p.kind is p.VAR_KEYWORD:
            extra_keywords = bound[p.name]
        else:
            values[p.name] = bound[p.name]
    return values, extra_positional, extra_keywords


def binder_binding(params, args, kwargs):
    try:
        values, given, extra_positional, extra_keywords = _testhooks.bind_args(params, *args, **kwargs)
    except TypeError as e:
        return TypeError, str(e)
    assert set(given) <= set(values)
    return values, extra_positional, extra_keywords


@pytest.mark.parametrize("params", PARAMS)
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_binds_as_a_def_does(params, args, kwargs):
    assert binder_binding(params, args, kwargs) == python_binding(params, args, kwargs)


@pytest.mark.parametrize("params, args, kwargs, given", [
    ("a, b=None", (1,), {}, ("a",)),
    ("a, b=None", (1, None), {}, ("a", "b")),
    ("a, *, k=0", (), {"k": 0, "a": 1}, ("a", "k")),
])
def test_given_names_only_what_the_call_gave(params, args, kwargs, given):
    assert _testhooks.bind_args(params, *args, **kwargs)[1] == given


def test_a_keyword_name_that_is_a_str_subclass_binds_by_its_text():
    assert _testhooks.bind_args("a, b=2", **{LoudName("b"): 5, "a": 1})[0] == {"a": 1, "b": 5}


@pytest.mark.parametrize("params, kwargs, message", [
    ("a, b, /", {LoudName("zz"): 1, LoudName("b"): 2, "a": 3},
     "f() got some positional-only arguments passed as keyword arguments: 'a, b'"),
    ("a, /, b=2", {LoudName("zz"): 1, LoudName("b"): 2}, "f() got an unexpected keyword argument 'zz'"),
])
def test_a_refused_keyword_of_a_str_subclass_is_named_by_its_text(params, kwargs, message):
    with pytest.raises(TypeError) as caught:
        _testhooks.bind_args(params, 1, **kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("params", [
    "a, a",
    "a=1, b",
    "*, **kw",
    "a, /, /",
    "*a, *b",
    "**kw, a",
    "a b",
    "a=",
    "a=(1",
    "a, $self",
    "1a",
    ", ".join(f"p{i}" for i in range(13)),
])
def test_a_malformed_parameter_list_fails_every_call_with_system_error(params):
    with pytest.raises(SystemError, match=r"^f\(\): malformed parameter list"):
        _testhooks.bind_args(params)


def test_a_default_that_is_no_literal_fails_the_call_not_the_process():
    with pytest.raises(ValueError):
        _testhooks.bind_args("a=len")


def test_the_receiver_is_not_bound():
    assert _testhooks.bind_args("$self, /, a", 1)[0] == {"a": 1}


def test_the_hook_shows_its_own_signature():
    assert str(inspect.signature(_testhooks.bind_args)) == "(params, /, *args, **kwargs)"


def python_def_binding(params, args, kwargs):
    function = _testhooks.python_def_of(params)
    assert str(inspect.signature(function)) == f"({params})"
    try:
        return function(*args, **kwargs)
    except TypeError as e:
        return TypeError, str(e)


@pytest.mark.parametrize("params", [p for p in PARAMS if p])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_function_written_around_a_c_function_binds_and_passes_on_as_a_def_does(params, args, kwargs):
    """The def shows the list, refuses as a def, and hands the C function (bound by the same list) every
    value: positional ones by position, the keyword-only ones by name, the extra ones spread."""
    assert python_def_binding(params, args, kwargs) == python_binding(params, args, kwargs)


@pytest.mark.parametrize("params", ["$self, a", "a, a", "*, **kw"])
def test_a_function_written_around_a_c_function_needs_a_well_formed_list_without_receiver(params):
    with pytest.raises(SystemError, match=r"^f\(\): no parameter list for a Python function"):
        _testhooks.python_def_of(params)


def test_a_function_written_around_a_c_function_takes_its_list_as_text():
    with pytest.raises(TypeError, match="params must be str"):
        _testhooks.python_def_of(["a"])
