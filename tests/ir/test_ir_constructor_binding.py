"""An IR class's constructor binds a call once, to the parameter list its record shows, as the
`def __init__(self, <shown parameters>)` of a class written in Python binds it: the same TypeError
(its `self` counted, named `<class>.__init__`), alike for a user's subclass and through a user's
`super().__init__(...)`; the keywords no parameter takes go on to the bases."""
import re

import numpy as np
import pytest

from signature_binding import WRONG_CALLS, LoudName
from velmora.orvix import _ir

TABLE = _ir._instruction_table()
NAMES = [name for name, *_ in TABLE]

CALLS = WRONG_CALLS + [
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3, 4), {}),
    ((1, 2, 3, 4, 5, 6, 7), {}),
    ((1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18), {}),
    ((), {"kernel": None}),
    ((1,), {"kernel": None, "unknown": 2}),
    ((1,), {"width": 2}),
    ((), {"wave": 1, "freq_list": 2}),
    ((1, 2), {"register_idx": 3, "judge_result": 4}),
    ((), {"jumpaddr": 1}),
    ((1, 2, 3), {"loop_reg": 1, "self": 2}),
    ((1, 2, 3, 4, 5), {"channel": "CH2"}),
    ((), {"envelope_q": None, "amp": 2}),
]


def written_in_python(name):
    """The `__init__` a class written in Python with the record's parameters would have."""
    params = getattr(_ir, name).__text_signature__[1:-1]
    namespace = {}
    exec(f"def __init__(self, {params}):\n    pass" if params else "def __init__(self):\n    pass", namespace)
    init = namespace["__init__"]
    init.__qualname__ = f"{name}.__init__"
    return init


def python_refusal(name, args, kwargs):
    """The message of the TypeError that written_in_python(name) raises for the call, or None when it binds."""
    try:
        written_in_python(name)(object(), *args, **kwargs)
    except TypeError as e:
        return re.sub(r"\. Did you mean '[^']*'\?$", "", str(e))
    return None


REFUSED = [(name, args, kwargs) for name in NAMES for args, kwargs in CALLS
           if python_refusal(name, args, kwargs) is not None]


@pytest.mark.parametrize("name, args, kwargs", REFUSED,
                         ids=[f"{n}-{i}" for i, (n, _, _) in enumerate(REFUSED)])
def test_a_constructor_refuses_a_call_as_an_init_written_in_python(name, args, kwargs):
    expected = python_refusal(name, args, kwargs)
    cls = getattr(_ir, name)
    if cls is _ir.IRBase:  # abstract: a user's subclass that completes it
        owners = (type("UserIRBase", (cls,), dict.fromkeys(["_check_attr", "_pack_cmd", "overhead", "wait_time"])),)
    else:
        owners = (cls, type("User" + name, (cls,), {}))
    for owner in owners:
        with pytest.raises(TypeError) as caught:
            owner(*args, **kwargs)
        assert str(caught.value) == expected


class _Operand:
    """A value no constructor looks at while binding."""


@pytest.mark.parametrize("name, args, kwargs", [
    ("IRDelay", (1,), {"width": 2}),
    ("IRNativeLoop", (1, 2, 3), {"loop_reg": 1}),
    ("IRNop", (1,), {}),
    ("IRWaveform", (), {"wave": 1, "kernel": None}),
])
def test_a_users_init_meets_the_same_refusal_through_super(name, args, kwargs):
    cls = getattr(_ir, name)

    class Mine(cls):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)

    with pytest.raises(TypeError) as caught:
        Mine(*args, **kwargs)
    assert str(caught.value) == python_refusal(name, args, kwargs)


@pytest.mark.parametrize("name, args, kwargs, fields", [
    ("IRDelay", (2e-6,), {}, {"width": 2e-6}),
    ("IRDelay", (), {"width": 2e-6}, {"width": 2e-6}),
    ("IRNativeLoop", (3, "t"), {}, {"loop_reg": 0}),
    ("IRNativeLoop", (3,), {"target": "t", "loop_reg": 2}, {"loop_reg": 2}),
    ("IRCtrd", (1,), {}, {"channel": "CH1"}),
    ("IRCtrd", (), {"channel": "CH3", "reg_nember": 1}, {"channel": "CH3"}),
    ("IRJumpEvent", (1, "e", "t"), {}, {"jumpaddr": 0}),
    ("IRJumpConditional", (1, 0, 2), {"jumpaddr": 5}, {"jumpaddr": 5}),
    ("IRCapture", ([1], 1e-6, 0, 0), {}, {"para": 7}),
    ("IRCapture", ([1], 1e-6, 0, 0), {"raw_data_store": False}, {"para": 6}),
    ("IRTrigger", ("CH1", "CH2"), {}, {"args": ("CH1", "CH2")}),
    ("IRTrigger", (), {}, {"args": ()}),
])
def test_arguments_by_position_or_name_and_the_defaults_reach_the_fields(kernel, name, args, kwargs, fields):
    cls = getattr(_ir, name)

    class Mine(cls):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            self.mine = True

    for owner in (cls, type("User" + name, (cls,), {}), Mine):
        o = owner(*args, kernel=kernel, other_keyword=1, **kwargs)
        assert o.kernel is kernel and not hasattr(o, "other_keyword")
        for field, value in fields.items():
            assert getattr(o, field) == value, (owner, field)


class _SimDelay(_ir.SimulationIR, _ir.IRDelay):
    pass


def test_a_combined_class_passes_the_keywords_on_to_the_instruction_class(kernel):
    o = _SimDelay(width=4e-6, kernel=kernel)
    assert (o.width, o.kernel) == (4e-6, kernel)
    with pytest.raises(TypeError) as caught:
        _SimDelay(kernel=kernel)
    assert str(caught.value) == "IRDelay.__init__() missing 1 required positional argument: 'width'"
    with pytest.raises(TypeError) as caught:
        _SimDelay(4e-6)
    assert str(caught.value) == "SimulationIR.__init__() takes 1 positional argument but 2 were given"


def test_keyword_names_of_a_str_subclass_bind_by_their_text():
    assert _ir.IRDelay(**{LoudName("width"): 3e-6}).width == 3e-6
    assert _ir.IRWaveform(**{LoudName("wave"): 7}).wave == 7
    with pytest.raises(TypeError, match=r"^IRWaveform.__init__\(\) got an unexpected keyword argument 'wav'$"):
        _ir.IRWaveform(**{LoudName("wav"): 7})


def test_a_constructor_keeps_no_argument_past_the_call():
    # the arguments bound are held while the call runs and released after it, taken or refused
    import sys
    value, extra = _Operand(), _Operand()
    before = (sys.getrefcount(value), sys.getrefcount(extra))
    for _ in range(50):
        _ir.IRDelay(width=value, other=extra)
        with pytest.raises(TypeError):
            _ir.IRDelay(value, width=value, other=extra)
        with pytest.raises(TypeError):
            _ir.IRWaveform(wave=value, other=extra)
    import gc
    gc.collect()
    assert (sys.getrefcount(value), sys.getrefcount(extra)) == before


def test_many_keywords_bind_as_few_do():
    many = {f"k{i}": i for i in range(40)}
    assert _ir.IRDelay(1e-6, **many).width == 1e-6
    with pytest.raises(TypeError) as caught:
        _ir.IRWaveform(1, **many)
    assert str(caught.value) == "IRWaveform.__init__() got an unexpected keyword argument 'k0'"
    assert np.array_equal(_ir.IRWaveform(np.zeros(3)).wave, np.zeros(3))


class _Loud:
    """A value whose comparison, hash, truth and conversions raise."""

    def _refuse(self, *args):
        raise AssertionError("the binding looked at a value")

    __eq__ = __ne__ = __hash__ = __bool__ = __index__ = __float__ = __len__ = __iter__ = _refuse


@pytest.mark.parametrize("call", [
    lambda v: _ir.IRWaveform(v),
    lambda v: _ir.IRWaveform(wave=v),
    lambda v: _ir.IRWaveform(**{LoudName("wave"): v}),
    lambda v: _ir.IRJumpImmNormal(v, extra=v),
    lambda v: _ir.IRTrigger(v, v, extra=v),
])
def test_binding_never_looks_at_a_value(call):
    value = _Loud()
    o = call(value)
    assert any(f is value or (isinstance(f, tuple) and f[0] is value) for f in vars(o).values())
