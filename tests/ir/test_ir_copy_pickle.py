"""copy.copy, copy.deepcopy and pickle of IR objects work as for plain Python objects."""
import copy
import pickle

import numpy as np
import pytest

from velmora.orvix import _ir


class Slotted(_ir.IRNop):
    __slots__ = ("weight",)


class OwnState(_ir.IRDelay):
    def __getstate__(self):
        return {"width": self.width, "tag": "fixed-tag0"}


class OwnReduce(_ir.IRStop):
    def __reduce__(self):
        return (_ir.IRStop, ())


def _program():
    head = _ir.IRNop()
    trig = _ir.IRWaitTrig()
    trig.ir_sub.extend([_ir.IRPlayImm(0, _ir.IREnvelope(np.ones(64) * 0.5), 0.5, 0, 1e6, 0),
                        _ir.IRDelay(4e-8)])
    return [head, trig, _ir.IRJumpImmNormal(head)]


MAKERS = [
    lambda: _ir.IRNop(),
    lambda: _ir.IRDelay(4e-8),
    lambda: _ir.IRFrame(2.5e6, 0.25, 3),
    lambda: _ir.IRCapture([0, 1], 1e-6, 0, 1e-6, 1, 0, 1, 0),
    lambda: _ir.IRTrigger("CH1", "CH2"),
    lambda: _ir.IRPlaceholder(),
]


@pytest.mark.parametrize("make", MAKERS)
def test_round_trips_keep_class_fields_and_text(make):
    o = make()
    o.line, o.extra = 7, [1, 2]
    for c in (copy.deepcopy(o), pickle.loads(pickle.dumps(o)), pickle.loads(pickle.dumps(o, protocol=2))):
        assert type(c) is type(o) and c is not o
        assert c.tag == o.tag and c.extra == o.extra and c.extra is not o.extra
        assert str(c) == str(o) and (c.overhead, c.wait_time) == (o.overhead, o.wait_time)
        assert set(vars(c)) == set(vars(o))


def test_deepcopy_of_a_program_keeps_its_shape_and_shares_nothing():
    prog = _program()
    dup = copy.deepcopy(prog)
    head, trig, jump = dup
    assert jump.target is head  # references inside the copy point into the copy
    assert trig.ir_sub[0] is not prog[1].ir_sub[0] and trig.ir_sub[0].envelope is not prog[1].ir_sub[0].envelope
    assert [str(x) for x in trig.ir_sub] == [str(x) for x in prog[1].ir_sub]
    assert [str(x) for x in pickle.loads(pickle.dumps(prog))[1].ir_sub] == [str(x) for x in prog[1].ir_sub]


def test_subclasses_state_slots_and_own_protocols():
    s = Slotted()
    s.weight = 3
    for c in (copy.copy(s), copy.deepcopy(s), pickle.loads(pickle.dumps(s))):
        assert type(c) is Slotted and c.weight == 3 and str(c) == "nop"
    assert not hasattr(copy.deepcopy(Slotted()), "weight")  # an empty slot stays empty

    o = OwnState(8e-9)
    c = pickle.loads(pickle.dumps(o))
    assert type(c) is OwnState and c.tag == "fixed-tag0" and c.wait_time == 2 and "line" not in vars(c)

    assert type(pickle.loads(pickle.dumps(OwnReduce()))) is _ir.IRStop


def test_reconstruct_refuses_what_is_no_ir_class():
    for bad in (5, int, _ir.IOChannelMapping):
        with pytest.raises(TypeError):
            _ir._reconstruct(bad)
