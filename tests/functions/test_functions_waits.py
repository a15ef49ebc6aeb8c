"""Wait, trigger, capture, judgement, feedback and counter functions: what each hands its instruction class."""
import numpy as np
import pytest

from velmora.orvix import _functions as ov
from velmora.orvix import _ir


@pytest.fixture
def built(monkeypatch):
    """Replace every IR class in the module namespace with a recorder; returns the list of (class name, args)."""
    made = []

    def recorder(name):
        class Recorded:
            def __init__(self, *args, **kwargs):
                made.append((name, args, kwargs))
        Recorded.__name__ = name
        return Recorded
    for name in _ir.__all__:
        if name.startswith("IR"):
            monkeypatch.setattr(ov, name, recorder(name))
    return made


ALL = [0, 1, 2, 3, 4, 5, 6, 7]


@pytest.mark.parametrize("call, expected", [
    (lambda: ov.wait_for_trigger(), [("IRWaitTrig", ())]),
    (lambda: ov.wait(3), [("IRWait", (3,))]),
    (lambda: ov.wait("x"), [("IRWait", ("x",))]),
    (lambda: ov.capture(1e-6, 0, 2e-6), [("IRCapture", (ALL, 1e-6, 0.0, 2e-6, True, True, True, False))]),
    (lambda: ov.capture(1, 2, 3, [1]), [("IRCapture", ([1], 1.0, 2.0, 3.0, True, True, True, False))]),
    (lambda: ov.capture(1, 2, 3, [np.int64(7), 0]), [("IRCapture", ([7, 0], 1.0, 2.0, 3.0, True, True, True, False))]),
    (lambda: ov.set_judge(1, 2.0), [("IRProt", (ALL, 1 + 0j)), ("IRPth", (ALL, 2))]),
    (lambda: ov.set_judge(0.5j, 1, [3]), [("IRProt", ([3], 0.5j)), ("IRPth", ([3], 1))]),
    (lambda: ov.set_judge(1, 1, (3, 4)), [("IRProt", ([3, 4], 1 + 0j)), ("IRPth", ([3, 4], 1))]),
    (lambda: ov.send(4), [("IRNsw", (4,))]),
    (lambda: ov.receive(), [("IRNlw", (0,))]),
    (lambda: ov.receive(2), [("IRNlw", (2,))]),
    (lambda: ov.init_trigger_conf(), [("IRTriggerConfigure", (0.0, 8e-7, 1024, 2e-4, ["CH1"]))]),
    (lambda: ov.init_trigger_conf(0, 8e-7, 7.0, 1, ["CH2"]), [("IRTriggerConfigure", (0.0, 8e-7, 7, 1.0, ["CH2"]))]),
    (lambda: ov.trigger("CH1", "CH3"), [("IRTrigger", ("CH1", "CH3"))]),
    (lambda: ov.trigger(), [("IRTrigger", ())]),
    (lambda: ov.storage_0(), [("IRMov2Debug", (0,))]),
    (lambda: ov.count_start("CH1", "CH2"), [("IRStartCount", ("CH1",))]),
    (lambda: ov.count_stop(["CH1-CH4"]), [("IRStopCount", (["CH1-CH4"],))]),
    (lambda: ov.load(3), [("IRCtrd", (3, "CH1"))]),
    (lambda: ov.load(3, "CH5", "ignored"), [("IRCtrd", (3, "CH5"))]),
    (lambda: ov.load_protocol(1, 2), [("IRCtrdprotocol", (1,))]),
    (lambda: ov.load_crcheck(1), [("IRCrCheck", (1,))]),
    (lambda: ov.load_8ch(1), [("IRCtrd8ch", (1,))]),
])
def test_each_function_builds_its_instruction_from_its_arguments(built, call, expected):
    call()
    assert [(name, args) for name, args, _kw in built] == expected
    for (_name, args, kwargs), (_n, want) in zip(built, expected):
        assert kwargs == {}  # no kernel is given to what the functions build
        assert [type(a) for a in args] == [type(w) for w in want]


def test_value_identity_of_lists(built):
    freqs = [1, 2]
    ov.capture(1, 2, 3, freqs)
    ov.capture(1, 2, 3)
    ov.capture(1, 2, 3)
    # the checked channel numbers, in a list of their own: changing the kernel's list later changes no instruction
    assert built[0][1][0] == freqs and built[0][1][0] is not freqs and built[1][1][0] is not built[2][1][0]
    ov.set_judge(1, 2)
    assert built[3][1][0] is built[4][1][0]


def test_the_real_instructions():
    w = ov.wait_for_trigger_with_source(np.float64(1.0))
    assert type(w) is _ir.IRWaitTrig and w.trig_source == 1 and type(w.trig_source) is int
    assert ov.wait_for_trigger_with_source().trig_source == 0
    prot, pth = ov.set_judge(1, 2)
    assert type(prot) is _ir.IRProt and type(pth) is _ir.IRPth and pth.threshold == 2
    assert (prot.rotation_real, prot.rotation_imag) == (1.0, 0.0) and prot.fre is pth.fre
    cap = ov.capture(1e-6, 0, 2e-6)
    assert type(cap) is _ir.IRCapture and cap.kernel is None and cap.fre == ALL
    assert ov.capture_count() is None
    assert type(ov.load(3)) is _ir.IRCtrd and type(ov.storage_0()) is _ir.IRMov2Debug
    wait = ov.wait(2)
    assert type(wait) is _ir.IRWait and wait.width == 2 and type(wait.width) is int


@pytest.mark.parametrize("call, error, message", [
    (lambda: ov.set_judge(1, "3"), TypeError, "Argument 'threshold' has incorrect type (expected int, got str)"),
    (lambda: ov.set_judge("1", 3), TypeError, "must be real number, not str"),
    (lambda: ov.init_trigger_conf(0, 8e-7, 7, 1, ("CH1",)), TypeError,
     "Argument 'ch' has incorrect type (expected list, got tuple)"),
    (lambda: ov.init_trigger_conf(0, 8e-7, None), TypeError,
     "Argument 'shots' has incorrect type (expected int, got NoneType)"),
    (lambda: ov.init_trigger_conf(ch=type("L", (list,), {})()), TypeError,
     "Argument 'ch' has incorrect type (expected list, got L)"),
    (lambda: ov.wait_for_trigger_with_source("1"), TypeError,
     "Argument 'trig_source' has incorrect type (expected int, got str)"),
    (lambda: ov.capture("1e-6", 0, 0), TypeError, "must be real number, not str"),
    (lambda: ov.capture(1e-6, 0, 0, (1,)), TypeError,
     "Argument 'freq_list' has incorrect type (expected list, got tuple)"),
    (lambda: ov.capture(5e-6, 0, 0), _ir.AssemblyError,
     "Acquisition width 5e-06 s (5 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs)"),
    (lambda: ov.capture(1e-6, 0, 5e-6), _ir.AssemblyError,
     "Play width 5e-06 s (5 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs)"),
    (lambda: ov.count_start(), IndexError, "tuple index out of range"),
    (lambda: ov.load(), IndexError, "tuple index out of range"),
    (lambda: ov.load_8ch(), IndexError, "tuple index out of range"),
    (lambda: ov.trigger(ch="CH1"), TypeError, "unexpected keyword argument"),
    (lambda: ov.count_start(args=1), TypeError, "unexpected keyword argument"),
    (lambda: ov.wait_for_trigger(1), TypeError, "takes 0 positional arguments"),
    (lambda: ov.storage_0(x=1), TypeError, "unexpected keyword argument"),
    (lambda: ov.send(), TypeError, "missing 1 required positional argument: 'judge_reg'"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


def test_numbers_of_numpy_convert_as_numbers(built):
    ov.init_trigger_conf(np.float64(1), np.float32(2), np.int16(3), np.int64(4))
    (_name, args, _kw), = built
    assert args[:4] == (1.0, 2.0, 3, 4.0) and [type(a) for a in args[:4]] == [float, float, int, float]


def test_assign_capture_reads_its_first_further_value_only():
    assert ov.assign_capture(None, None, "value") is None
    with pytest.raises(IndexError):
        ov.assign_capture(None, None)
