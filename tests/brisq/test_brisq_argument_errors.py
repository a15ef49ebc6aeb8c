"""The builder's methods bind a call as a `def` with their shown parameter
list does (same TypeError, same message), a user subclass's inherited methods
too; keyword names of str subclasses bind by their text, hostile values give
clean errors."""
import numpy as np
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.compiler import brisq as bq

CALLS = WRONG_CALLS + [
    ((1,), {}),
    ((1, 2, 3), {}),
    ((), {"width": 1, "delay": 2, "srate": 3}),
    ((1,), {"freq": 1}),
    ((), {"reg": "a"}),
]


def queue(cls):
    return cls()


def frame(cls):
    return cls(bq.InsChannel(), 0, 1e8)


def envelope(cls):
    return cls(bq.InsChannel(), 0, np.zeros(16))


def signal(cls):
    return cls(bq.InsChannel(), {})


METHODS = [(cls, queue, name) for cls, names in [
    (bq.InstructionQ, ["__init__", "__exit__", "ins_frame", "ins_envelope", "evlp_gaussian", "evlp_cospulse",
                       "evlp_square", "_append_ins", "_map_var", "ins_variable", "ins_add", "ins_reset_frame",
                       "inc_phase", "play_wave", "play_zero", "capture"]),
    (bq.InsChannel, ["__init__", "ins_frame", "ins_envelope", "ins_if", "ins_loop"]),
    (bq.InsIF, ["__init__", "capture"]),
    (bq.InsElse, ["__init__", "capture"]),
    (bq.InsLoop, ["__init__", "__exit__", "capture"]),
] for name in names] + [
    (bq.Frame, frame, "__init__"), (bq.Frame, frame, "__mul__"),
    (bq.Envelope, envelope, "__init__"), (bq.Envelope, envelope, "__mul__"),
    (bq.Signal, signal, "__init__"), (bq.Wave, signal, "__init__"),
]


@pytest.mark.parametrize("cls, make, name", METHODS, ids=[f"{c.__name__}.{n}" for c, _, n in METHODS])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(cls, make, name, args, kwargs):
    for owner in (cls, type("UserClass", (cls,), {})):
        assert_refuses_as_shown(getattr(make(owner), name), args, kwargs)


@pytest.mark.parametrize("cls", [bq.InsIF, bq.InsElse, bq.InsLoop])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_from_channel_refuses_a_call_as_its_signature_does(cls, args, kwargs):
    for owner in (cls, type("UserBlock", (cls,), {})):
        assert_refuses_as_shown(owner.from_channel, args, kwargs)


def test_keyword_names_of_a_str_subclass_bind_by_their_text(chan):
    q = bq.InsChannel(**{LoudName("freqs"): [1e8], LoudName("envelopes"): [np.full(64, 0.5)]})
    q.play_wave(**{LoudName("wave"): q.f_set[0] * q.e_set[0], LoudName("amp"): 0.5})
    q.ins_variable(**{LoudName("reg"): "a", LoudName("value"): 3})
    assert q._map_var(**{LoudName("var"): "a"}) == q._map_var("a")
    assert len(q._compile()) == 2


class RaisingIndex:
    def __index__(self):
        raise ZeroDivisionError("index")

    def __int__(self):
        raise ZeroDivisionError("index")


@pytest.mark.parametrize("call", [
    lambda q: q.ins_variable("a", value=RaisingIndex()),
    lambda q: q.ins_add(reg="a", value=RaisingIndex()),
])
def test_a_value_whose_conversion_raises_passes_its_error(call):
    with pytest.raises(ZeroDivisionError, match="index"):
        call(bq.InsChannel())
