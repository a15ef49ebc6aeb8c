"""The simulator's methods, constructors and module function bind a call as
a `def` with their shown parameter list does (same TypeError, same message),
a user subclass's inherited methods too; hostile arguments give clean errors."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.orvix import _simulator
from velmora.orvix._simulator import BaseSimulator, FakeKVXCCore, WaveTimingSimulator, WaveTimingWrapper

EXTRA_CALLS = WRONG_CALLS + [
    ((1,), {}),
    ((), {"kernel": 1, "period": 2}),
    ((1, 2, 3), {}),
    ((), {"period": 1}),
    ((), {"start": 0, "stop": 1, "step": 1}),
]


def simulator(cls, kernel):
    return cls(kernel)


def core(cls, kernel):
    return cls(WaveTimingSimulator(kernel))


def view(cls, kernel):
    return cls(iter(()))


METHODS = [
    (BaseSimulator, simulator, "reset"), (BaseSimulator, simulator, "analyze"),
    (BaseSimulator, simulator, "__init__"),
    (WaveTimingSimulator, simulator, "reset"), (WaveTimingSimulator, simulator, "analyze"),
    (WaveTimingSimulator, simulator, "play_with_trig"), (WaveTimingSimulator, simulator, "capture_with_trig"),
    (WaveTimingSimulator, simulator, "__init__"),
    (FakeKVXCCore, core, "reset"), (FakeKVXCCore, core, "trig"), (FakeKVXCCore, core, "_time_to_next_trig"),
    (WaveTimingWrapper, view, "_check_cache"), (WaveTimingWrapper, view, "_from_cache"),
]


@pytest.mark.parametrize("cls, make, name", METHODS, ids=[f"{c.__name__}.{n}" for c, _, n in METHODS])
@pytest.mark.parametrize("args, kwargs", EXTRA_CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(cls, make, name, args, kwargs, kernel):
    for owner in (cls, type("UserClass", (cls,), {})):
        assert_refuses_as_shown(getattr(make(owner, kernel), name), args, kwargs)


@pytest.mark.parametrize("cls", [FakeKVXCCore, WaveTimingWrapper])
@pytest.mark.parametrize("args, kwargs", EXTRA_CALLS)
def test_a_constructor_refuses_a_call_as_its_class_signature_does(cls, args, kwargs):
    assert_refuses_as_shown(cls, args, kwargs)


@pytest.mark.parametrize("args, kwargs", EXTRA_CALLS)
def test_the_module_function_refuses_a_call_as_its_signature_does(args, kwargs):
    assert_refuses_as_shown(_simulator._rebuild_slice_str, args, kwargs)


def test_the_options_of_a_simulator_go_to_the_base_constructor(kernel):
    seen = {}

    class Recording(BaseSimulator):
        def __init__(self, kernel, **options):
            seen.update(options)
            super().__init__(kernel)

    class Sim(WaveTimingSimulator, Recording):
        pass

    sim = Sim(**{LoudName("kernel"): kernel, "speed": 2})
    assert sim.kernel is kernel and seen == {"speed": 2}


@pytest.mark.parametrize("call", [
    lambda k: FakeKVXCCore(**{LoudName("simulator"): WaveTimingSimulator(k), LoudName("ir_list"): [1]}).sequence,
    lambda k: list(WaveTimingWrapper(**{LoudName("seq_iter"): iter([1])}).iter),
    lambda k: _simulator._rebuild_slice_str(**{LoudName("slices"): (slice(0, 10),)}),
])
def test_a_keyword_name_of_a_str_subclass_binds_by_its_text(call, kernel):
    assert call(kernel) in ([1], "[0:10]")


class RaisingIndex:
    def __index__(self):
        raise ZeroDivisionError("index")


@pytest.mark.parametrize("call", [
    lambda k: WaveTimingSimulator(k).play_with_trig(period=RaisingIndex(), num=1),
    lambda k: WaveTimingSimulator(k).capture_with_trig(1, num=RaisingIndex()),
    lambda k: FakeKVXCCore(WaveTimingSimulator(k)).trig(RaisingIndex(), 1),
    lambda k: FakeKVXCCore(WaveTimingSimulator(k))._time_to_next_trig(clock_count=RaisingIndex()),
    lambda k: WaveTimingWrapper(iter(()))._check_cache(0, stop=RaisingIndex()),
    lambda k: WaveTimingWrapper(iter(()))._from_cache(start=RaisingIndex(), stop=0),
])
def test_an_index_argument_whose_conversion_raises_passes_its_error(call, kernel):
    with pytest.raises(ZeroDivisionError, match="index"):
        call(kernel)
