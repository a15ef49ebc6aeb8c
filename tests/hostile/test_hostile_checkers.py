"""Hostile input for the checkers: user code that changes lists, classes and values while a check reads them."""
import sys

import numpy as np
import pytest

from doubles import clearing_wait
from velmora.orvix import _checkers, _errors
from velmora.orvix._checkers import (CapiChecker, DrstChecker, EmptyWtgChecker, EnvelopeChecker, FmsiChecker,
                                     IRNumberChecker, OverlapChecker, PlyChecker, TwoCapiChecker)
from velmora.orvix._ir import IRCapture, IREnvelope, IRFrame, IRNop, IRStop, IRWait, IRWaitTrig

ALL_PIPELINE = [OverlapChecker, EnvelopeChecker, FmsiChecker, PlyChecker, DrstChecker, CapiChecker,
                IRNumberChecker, TwoCapiChecker, EmptyWtgChecker]


# empties the lists it stands in when its timing is read
ClearingNop = clearing_wait(IRNop, 1)


def test_list_emptied_while_a_window_is_walked():
    items = [IRWait(3e-8), ClearingNop(), IRNop(), IRNop(), IRStop()]
    ClearingNop.targets = [items]
    out, entries = OverlapChecker().check_ir(items)
    assert items == [] and len(out) == 5          # the walk goes over what the list held when the check began
    assert entries == []


class ShrinkingSub(list):
    def __iter__(self):
        self.clear()
        return iter([])


class OwnerWithMovingGroup(IRWaitTrig):
    """An owner whose ir_sub property changes the top-level list."""
    top = None

    @property
    def ir_sub(self):
        if self.top is not None:
            self.top[:] = [IRNop()] * 3
        return [IRCapture([1e8], 1e-8, 0, 0, True, False, False, False), IRNop()]

    @ir_sub.setter
    def ir_sub(self, value):
        pass


@pytest.mark.parametrize("cls", ALL_PIPELINE)
def test_group_reads_that_change_the_top_level(cls):
    owner = OwnerWithMovingGroup()
    items = [IRStop(), owner, IRCapture([1e8], 1e-8, 0, 0, True, False, False, False)]
    owner.top = items
    out, entries = cls().check_ir(items)
    for e in entries:
        assert len(e) == 6 and e[4] in (_errors.TimingError, _errors.PlayError, _errors.CaptureError)


@pytest.mark.parametrize("sub", [None, 5, ShrinkingSub([IRNop(), IRNop()])])
def test_ir_sub_that_is_no_list(sub):
    owner = IRWaitTrig()
    owner.ir_sub = sub
    if sub is None or sub == 5:
        with pytest.raises(TypeError):
            DrstChecker().check_ir([owner])
    else:
        assert DrstChecker().check_ir([owner])[1] == []


class MutatingIndex:
    def __init__(self, target, value):
        self.target, self.value = target, value

    def __index__(self):
        self.target.clear()
        return self.value


@pytest.mark.parametrize("call", [
    lambda items, i: _checkers.append_error(i, items, [], "m", _errors.TimingError),
    lambda items, i: _checkers.check_limit(i, items, []),
    lambda items, i: _checkers.count_nops(i, items),
    lambda items, i: _checkers.ir_calculate_time(i, items),
    lambda items, i: _checkers.check_ply(items, i, []),
    lambda items, i: _checkers.drst_before_check(items, i, [], None, "m"),
])
def test_index_that_empties_the_list(call):
    items = [IRWait(4e-9), IRNop(), IRStop()]
    result = None
    try:
        result = call(items, MutatingIndex(items, 1))
    except IndexError:
        pass
    assert items == []
    if isinstance(result, list):
        assert result == []


class RecordingList(list):
    def append(self, item):
        super().append(("seen", item[0]))


def test_error_list_subclass_append_is_honoured():
    error = RecordingList()
    _checkers.append_error(0, [IRNop()], error, "m", _errors.TimingError)
    assert error == [("seen", "m")]


class Raising(IRNop):
    @property
    def wait_time(self):
        raise RuntimeError("boom")


def test_a_raising_member_passes_through_unchanged():
    with pytest.raises(RuntimeError, match="boom"):
        OverlapChecker().check_ir([IRWait(4e-9), Raising(), IRStop()])


class BadWidth:
    def __mul__(self, other):
        raise ValueError("no width")


class WeirdNumber:
    """A number whose arithmetic answers with another object."""

    def __mul__(self, other):
        return self

    def __round__(self):
        return 33

    def __gt__(self, other):
        return False

    def __ne__(self, other):
        return False


def test_capture_and_frame_values_of_other_types():
    c = IRCapture([1e8], 1.28e-7, 0, 0, True, False, False, False)
    c.acq_width = BadWidth()
    with pytest.raises(ValueError, match="no width"):
        CapiChecker().check_ir([c])
    c.acq_width = WeirdNumber()
    assert len(CapiChecker().check_ir([c])[1]) == 1      # round() gives 33, not a multiple of 16
    f = IRFrame(1e9, 0.0, 0)
    f.freq = WeirdNumber()
    assert FmsiChecker().check_ir([f])[1] == []
    f.freq = "text"
    with pytest.raises(TypeError):
        FmsiChecker().check_ir([f])


class HugeEnvelope(IREnvelope):
    def __len__(self):
        return sys.maxsize


def test_envelope_lengths_that_would_overflow_a_sum():
    envs = [HugeEnvelope(np.zeros(2)) for _ in range(4)]
    _, entries = EnvelopeChecker().check_ir(envs)
    assert [e[0] for e in entries] == ["The total length of the envelope is more than 131072 points: the kernel's "
                                       "envelopes hold at least 9223372036854775807 samples in all, the envelope "
                                       "memory at most 131072"]


def test_envelope_array_replaced_by_a_non_array():
    e = IREnvelope(np.zeros(2))
    e.envelope = np.array([0.5, -3], dtype=object)      # no buffer of doubles: numpy's abs and max
    assert len(EnvelopeChecker().check_ir([e])[1]) == 1
    e.envelope = [0.5]                                   # the envelope's own length refuses it
    with pytest.raises(AttributeError):
        EnvelopeChecker().check_ir([e])


class Shifty(IRNop):
    """Turns another item into a different class while the check runs."""
    other = None

    @property
    def wait_time(self):
        if self.other is not None:
            self.other.__class__ = OtherNop
        return 1


class FirstNop(IRNop):
    pass


class OtherNop(IRNop):
    pass


def test_class_changed_during_the_check():
    victim = FirstNop()
    s = Shifty()
    s.other = victim
    items = [IRWait(8e-9), s, victim, IRStop()]
    out, entries = OverlapChecker().check_ir(items)
    assert type(victim) is OtherNop
    assert out == items and [e[2] for e in entries] == [items[3]]


class RaisingLimit(IRNumberChecker):
    @property
    def max_ir_number(self):
        raise LookupError("limit")


class FlagChecker(EmptyWtgChecker):
    reads = 0

    @property
    def enable(self):
        type(self).reads += 1
        return True

    @enable.setter
    def enable(self, value):
        pass


def test_checker_attributes_read_through_the_object():
    with pytest.raises(LookupError):
        RaisingLimit().check_ir([IRNop()])
    empty = IRWaitTrig()
    assert [e[2] for e in FlagChecker().check_ir([empty])[1]] == [empty]
    assert FlagChecker.reads >= 1


def test_items_that_are_no_instructions():
    junk = [None, 3, "x", object(), IRNop()]
    for cls in ALL_PIPELINE:
        out, entries = cls().check_ir(junk)
        assert entries == []
    assert TwoCapiChecker().check_ir(iter([IRNop()]))[1] == []   # any iterable is taken as it is


class RaisingIndex:
    def __index__(self):
        raise ZeroDivisionError("index")


class RaisingEquality:
    def __eq__(self, other):
        raise ZeroDivisionError("eq")

    __hash__ = object.__hash__


@pytest.mark.parametrize("call", [
    lambda: _checkers.count_nops(start_index=RaisingIndex(), IR_list=[IRNop()]),
    lambda: _checkers.check_limit(RaisingIndex(), [IRNop()], error=[]),
    lambda: _checkers.two_capi_check([IRNop()], RaisingIndex(), [], None, "m", error_code="0x1"),
])
def test_an_index_argument_whose_conversion_raises_passes_its_error(call):
    with pytest.raises(ZeroDivisionError, match="index"):
        call()


@pytest.mark.parametrize("call", [
    lambda v: _checkers.append_error(0, [IRNop()], [], v, v, error_code=v),
    lambda v: _checkers.drst_before_check([IRNop()], 0, [], v, msg=v),
])
def test_argument_values_are_handed_on_without_being_compared(call):
    value = RaisingEquality()
    result = call(value)
    error = result[0] if isinstance(result, tuple) else result
    assert isinstance(error, list)


class SurrogateLimit(IRNumberChecker):
    """A limit whose text holds a lone surrogate."""

    class Limit(int):
        def __str__(self):
            return "2\ud800"

    max_ir_number = Limit(2)


def test_a_size_finding_with_a_limit_of_any_text():
    entries = SurrogateLimit().check_ir([IRNop() for _ in range(3)])[1]
    assert [e[0] for e in entries] == ["The number of instructions exceeds 2\ud800: the program has 3 instructions "
                                       "(fillers included), the sequencer runs at most 2\ud800"]


class FractionWait(IRWait):
    @property
    def wait_time(self):
        return 2.5


class FlakyWait(IRWait):
    """A wait whose wait_time raises from its second read on (the report reads it again)."""

    reads = 0

    @property
    def wait_time(self):
        type(self).reads += 1
        if type(self).reads > 1:
            raise LookupError("second read")
        return 1


def group(*sub):
    owner = IRWaitTrig()
    owner.ir_sub = list(sub)
    return owner


def test_a_window_over_a_trigger_wait_with_a_wait_that_is_no_whole_count():
    items = [FractionWait(1e-8), group(IRNop()), IRStop()]
    entries = OverlapChecker().check_ir(items)[1]
    assert [(e[0], e[2]) for e in entries] == [("Instructions can not arrange", items[0])]  # no count to name


def test_a_window_over_a_trigger_wait_whose_owner_raises_when_read_again():
    items = [FlakyWait(4e-9), group(IRNop()), IRStop()]
    with pytest.raises(LookupError, match="second read"):
        OverlapChecker().check_ir(items)
