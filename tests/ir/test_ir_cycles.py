"""IR objects in reference cycles: the cyclic collector sees each object's fields once, whatever Python
class the object has, and frees a cycle through any of them once nothing outside holds it."""
import gc
import weakref

import numpy as np
import pytest

from velmora.orvix._ir import FixIR, IREnvelope, IRNop, IRPlayImm, IRWait, SimulationIR


class MyNop(IRNop):
    pass


class MyWait(IRWait):
    def __init__(self, t=1e-7, **kwargs):
        super().__init__(t, **kwargs)


class MyNopSim(IRNop, SimulationIR):
    pass


class MyFixSim(FixIR, SimulationIR):
    pass


class MyNopSub(MyNop):
    __slots__ = ()


class MyNopSlots(IRNop):
    __slots__ = ("extra",)


class MyNopNoSlots(IRNop):
    __slots__ = ()


class Holder:
    """A plain object standing for the kernel an instruction points back to."""


# How to make an instance of each kind of class: the package's own, a user's subclass (also of a subclass), a
# class combining an instruction class with a category, categories only.
MAKERS = {
    "own IRNop": lambda: IRNop(),
    "own IRWait": lambda: IRWait(1e-7),
    "own IRPlayImm": lambda: IRPlayImm(0, IREnvelope(np.ones(64)), 0.5, 0, 1e6, 0),
    "subclass": lambda: MyNop(),
    "subclass with __init__": lambda: MyWait(),
    "subclass of a subclass": lambda: MyNopSub(),
    "subclass with slots": lambda: MyNopSlots(),
    "subclass with empty slots": lambda: MyNopNoSlots(),
    "instruction and category": lambda: MyNopSim(),
    "categories only": lambda: MyFixSim(),
}


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_the_collector_sees_the_instance_dict_once(make):
    ins = make()
    ins.note = "x"
    refs = gc.get_referents(ins)
    assert sum(r is ins.__dict__ for r in refs) == 1
    assert type(ins) in refs


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
@pytest.mark.parametrize("shape", ["self", "through a holder", "through a list"])
def test_a_cycle_through_an_ir_object_is_freed(make, shape):
    ins = make()
    if shape == "self":
        ins.kernel = ins
    elif shape == "through a holder":
        holder = Holder()
        holder.instruction_list = [ins]
        ins.kernel = holder
        del holder
    else:
        ins.index_map = {"all": [ins]}
    ref = weakref.ref(ins)
    del ins
    gc.collect()
    assert ref() is None


def test_fields_reachable_only_through_a_cycle_are_freed_with_it():
    ins, payload = MyNop(), Holder()
    ins.payload = payload
    ins.kernel = ins
    refs = weakref.ref(ins), weakref.ref(payload)
    del ins, payload
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_a_live_cycle_keeps_its_fields():
    ins, payload = MyNop(), Holder()
    ins.payload = payload
    ins.kernel = ins
    del payload
    gc.collect()
    assert isinstance(ins.payload, Holder) and ins.kernel is ins
