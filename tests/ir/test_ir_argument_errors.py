"""The IR module's functions and the methods of its classes that take
arguments bind a call as a `def` with their shown parameter list does (same
TypeError, same message), a user subclass's inherited methods too; keyword
names of str subclasses bind by their text."""
import numpy as np
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.orvix import _ir

CALLS = WRONG_CALLS + [
    ((1, 2, 3), {}),
    ((), {"envelope_q": None}),
    ((1,), {"ir": 1}),
    ((), {"name": "a"}),
    ((1,), {"register_idx": 2}),
]

METHODS = [
    (_ir.UnfixIR, lambda cls: cls(), "fetch_ir"),
    (_ir.IREnvelope, lambda cls: cls(np.ones(16)), "_get_envelope"),
    (_ir.IRNlw, lambda cls: cls(1), "set_idx"),
    (_ir.IOChannelMapping, lambda cls: cls, "parse_channel"),
    (_ir.IOChannelMapping, lambda cls: cls, "mask"),
    (_ir.JumpImmIR, lambda cls: cls(), "mapping_target"),
    (_ir.IREnvelope, lambda cls: cls(np.ones(16)), "__bytes__"),
    (_ir.GenTagMixin, lambda cls: cls(), "__init__"),
    (_ir.IRDelay, lambda cls: cls(1.2e-7), "_pack_cmd"),
    (_ir.IRWaitPoints, lambda cls: cls(5), "_pack_cmd"),
]


@pytest.mark.parametrize("cls, make, name", METHODS, ids=[f"{c.__name__}.{n}" for c, _, n in METHODS])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(cls, make, name, args, kwargs):
    for owner in (cls, type("UserClass", (cls,), {})):
        assert_refuses_as_shown(getattr(make(owner), name), args, kwargs)


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_orv_config_refuses_a_call_as_its_signature_does(args, kwargs):
    assert_refuses_as_shown(_ir.orv_config, args, kwargs)


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_the_mixin_refuses_a_construction_as_its_init_does(args, kwargs):
    # the constructor binds as the method the table above compares with a def
    for cls in (_ir.GenTagMixin, type("UserMixin", (_ir.GenTagMixin,), {})):
        try:
            cls().__init__(*args, **kwargs)
        except TypeError as e:
            with pytest.raises(TypeError) as caught:
                cls(*args, **kwargs)
            assert str(caught.value) == str(e)
        else:
            assert isinstance(cls(*args, **kwargs), cls)


def test_keyword_names_of_a_str_subclass_bind_by_their_text():
    group = _ir.UnfixIR()
    group.fetch_ir(**{LoudName("ir"): 5})
    assert group.ir_sub == [5]
    assert _ir.IOChannelMapping.mask(**{LoudName("channels"): "CH1"}) == 1
    assert _ir.IOChannelMapping.parse_channel(**{LoudName("channel"): "CH2"}) == [1]
    assert _ir.IRDelay(1.2e-7)._pack_cmd(**{LoudName("frames"): [1]}) == "witi 30"


@pytest.mark.parametrize("call", [
    lambda **kw: _ir.JumpImmIR().mapping_target(**kw),
    lambda **kw: _ir.IREnvelope(np.ones(16)).__bytes__(**kw),
    lambda **kw: _ir.GenTagMixin(**kw),
    lambda **kw: type("UserMixin", (_ir.GenTagMixin,), {})(**kw),
], ids=["mapping_target", "__bytes__", "GenTagMixin", "UserMixin"])
def test_a_callable_without_parameters_refuses_a_keyword_without_comparing_its_name(call):
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'self'$"):
        call(**{LoudName("self"): 1})
