"""Hostile objects against the IR module and the IR runtime: __new__ returning foreign objects,
overrides returning what they should not, conversions that change what is being read."""
import copy
import gc
import pickle

import pytest

from doubles import raising_property
from velmora import _testhooks as hooks
from velmora.orvix import _ir


class Odd(_ir.IRNop):
    make = None  # what __new__ returns, once set

    def __new__(cls, *args, **kwargs):
        return cls.make(cls) if cls.make else _ir.IRNop.__new__(cls)


@pytest.mark.parametrize("value_of", [
    lambda cls: 1.5,                                   # not even an IR object
    lambda cls: _ir.IRStop(),                          # another IR class: its text would be "stop"
    lambda cls: _ir.IRNop.__new__(_ir.IRNop),          # the base class, not the copied one
    lambda cls: _ir.IRBase.__new__(_ir.IRDelay),       # another layout
])
def test_copy_refuses_what_a_foreign_new_returns(monkeypatch, value_of):
    o = Odd()
    monkeypatch.setattr(Odd, "make", value_of)
    with pytest.raises(TypeError, match="__new__ returned"):
        copy.copy(o)
    with pytest.raises(TypeError, match="__new__ returned"):
        copy.deepcopy(o)
    with pytest.raises(TypeError, match="__new__ returned"):
        pickle.loads(pickle.dumps(o))
    gc.collect()
    assert str(o) == "nop"


def test_copy_refuses_an_object_already_initialised():
    keep = []

    class Reuse(_ir.IRNop):
        def __new__(cls, *args, **kwargs):
            if keep:
                return keep[0]
            return _ir.IRNop.__new__(cls)

    o = Reuse()
    keep.append(o)
    with pytest.raises(TypeError, match="already initialised"):
        copy.copy(o)
    assert str(o) == "nop" and o.tag == keep[0].tag


def test_copy_survives_a_new_that_changes_the_class_of_the_original():
    class A(_ir.IRNop):
        pass

    holder = []

    class B(_ir.IRNop):
        def __new__(cls, *args, **kwargs):
            if holder:
                holder[0].__class__ = A  # the copied object's class changes under the copy
            return _ir.IRNop.__new__(cls)

    holder.append(B())
    c = copy.copy(holder[0])
    assert type(c) is B and type(holder[0]) is A and str(c) == "nop"


def test_text_hook_honours_str_and_refuses_non_text():
    class ByStr(_ir.IRNop):
        def __str__(self):
            return "own text"

    class NotText(_ir.IRNop):
        def _pack_cmd(self):
            return 5

    assert hooks.texts([ByStr(), _ir.IRNop()]) == ["own text", "nop"]
    with pytest.raises(TypeError, match="non-string"):
        hooks.texts([NotText()])
    with pytest.raises(TypeError, match="non-string"):
        str(NotText())


def test_uninitialised_objects_are_refused_by_every_entry_point():
    raw = _ir.IRDelay.__new__(_ir.IRDelay)
    for op in (str, len, copy.copy, lambda o: o.wait_time, lambda o: hooks.texts([o]),
               lambda o: hooks.member(o, "overhead"), lambda o: pickle.dumps(o)):
        with pytest.raises(TypeError, match="not initialised"):
            op(raw)
    assert hooks.ir_probe(raw)[0] == "IRDelay"  # what it is is known without touching it


def test_reads_through_conversions_that_mutate_the_object():
    class Sneaky:
        def __index__(self):
            vars(victim).clear()  # the field being read disappears from under the reader
            return 3

    victim = _ir.IRNop()
    victim.line = Sneaky()
    assert hooks.read_int_field(victim, "line") == ("ok", 3)
    assert hooks.read_int_field(victim, "line") == ("missing", None)


def test_snapshots_do_not_see_a_list_that_changes():
    class Shrinks(_ir.IRNop):
        @property
        def wait_time(self):
            items.clear()
            return 1

    items = [Shrinks(), _ir.IRDelay(8e-9), _ir.IRStop()]
    assert hooks.ir_kinds(items) == ["IRNop", "IRDelay", "IRStop"]
    items[:] = [Shrinks(), _ir.IRDelay(8e-9), _ir.IRStop()]
    with pytest.raises(RuntimeError, match="changed"):
        hooks.scan(items)  # the walk notices the list it walks shrank


def test_scan_writing_a_sorted_group_back_notices_the_group_emptied():
    class Gone:  # put in the group by a wait_time read; dropping it empties the group
        def __del__(self):
            group.clear()

    class Swaps(_ir.OverlapIR):
        swapped = False

        @property
        def wait_time(self):
            if not Swaps.swapped:
                Swaps.swapped = True
                group[0] = Gone()
            return 1

    class Long(_ir.OverlapIR):
        wait_time = property(lambda self: 5)

    owner = _ir.UnfixIR()
    group = owner.ir_sub = [Swaps(), Long(), _ir.FixIR()]
    with pytest.raises(RuntimeError, match="changed"):
        hooks.scan([owner])  # the sorted group is written back over the object that empties it


def test_combined_class_whose_chain_raises_leaves_no_half_object():
    class Loud(_ir.IRDelay, _ir.SimulationIR):
        pass

    with pytest.raises(TypeError, match="width"):
        Loud()
    o = Loud(4e-9)
    assert (o.wait_time, o.duration, str(o)) == (1, 1, "witi 1")


# ---- the loop register of a hardware loop ----

class RegisterIndex:
    def __init__(self, value=None, error=None):
        self.value, self.error = value, error

    def __index__(self):
        if self.error:
            raise self.error
        return self.value


def test_a_loop_register_conversion_runs_user_code():
    with pytest.raises(ZeroDivisionError):
        _ir.IRNativeLoop(2, _ir.IRPlaceholder(), RegisterIndex(error=ZeroDivisionError()))
    assert _ir.IRNativeLoop(2, _ir.IRPlaceholder(), RegisterIndex(3)).loop_reg == 3
    with pytest.raises(ValueError, match="got 99"):
        _ir.IRNativeLoop(2, _ir.IRPlaceholder(), RegisterIndex(99))
    loop = _ir.IRNativeLoop(2, _ir.IRPlaceholder())
    loop.loop_reg = RegisterIndex(error=KeyError("late"))
    with pytest.raises(KeyError, match="late"):
        str(loop)
    loop = raising_property(_ir.IRNativeLoop, "loop_reg", OSError, "no register")(2, _ir.IRPlaceholder())
    with pytest.raises(OSError, match="no register"):
        str(loop)
