"""The end of an IR object's life, whatever its class: weak references are told, its fields are freed with it,
a subclass's __del__ sees a whole object and may keep it alive, and objects freed by the cyclic collector, from
inside a __del__ or in a long chain are freed like any other."""
import gc
import weakref

import pytest

from velmora.orvix import _ir


class Payload:
    """A field value whose end the test watches."""


class MyNop(_ir.IRNop):
    pass


class MyNopSlots(_ir.IRNop):
    __slots__ = ("extra",)


class MyNopSim(_ir.IRNop, _ir.SimulationIR):
    pass


class MyFixSim(_ir.FixIR, _ir.SimulationIR):
    pass


# The package's own classes (one C++ object in the instance) and users' classes over them, also ones that
# combine several bound classes (one C++ object per bound base).
MAKERS = {
    "own IRNop": lambda: _ir.IRNop(),
    "own IRWait": lambda: _ir.IRWait(1e-7),
    "own category": lambda: _ir.FixIR(),
    "subclass": lambda: MyNop(),
    "subclass with slots": lambda: MyNopSlots(),
    "instruction and category": lambda: MyNopSim(),
    "categories only": lambda: MyFixSim(),
}
CLASSES = {"own IRNop": _ir.IRNop, "own IRWait": _ir.IRWait, "subclass": MyNop, "subclass with slots": MyNopSlots,
           "instruction and category": MyNopSim, "categories only": MyFixSim}


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_freeing_tells_weak_references_and_frees_the_fields(make):
    ins, payload = make(), Payload()
    ins.payload = payload
    told = []
    ref = weakref.ref(ins, lambda r: told.append(r() is None))
    payload_ref = weakref.ref(payload)
    del ins, payload
    assert (ref(), payload_ref(), told) == (None, None, [True])


@pytest.mark.parametrize("cls", CLASSES.values(), ids=CLASSES.keys())
def test_an_object_whose_init_never_ran_is_freed(cls):
    ins = cls.__new__(cls)
    ref = weakref.ref(ins)
    del ins
    assert ref() is None


@pytest.mark.parametrize("base", [_ir.IRNop, _ir.FixIR, (_ir.IRNop, _ir.SimulationIR)],
                         ids=["instruction", "category", "instruction and category"])
@pytest.mark.parametrize("freed_by", ["del", "collector"])
def test_del_sees_a_whole_object_and_may_keep_it(base, freed_by):
    seen, kept = [], []

    class Keeping(*(base if isinstance(base, tuple) else (base,))):
        def __del__(self):
            seen.append((str(self), self.wait_time, self.note))
            if len(seen) == 1:
                kept.append(self)  # alive again, once

    ins = Keeping()
    ins.note = "n"
    if freed_by == "collector":
        ins.kernel = ins
    text, wait = str(ins), ins.wait_time
    del ins
    gc.collect()
    assert seen == [(text, wait, "n")] and len(kept) == 1
    again = kept.pop()
    assert (str(again), again.note, again.wait_time) == (text, "n", wait)
    ref = weakref.ref(again)
    del again
    gc.collect()
    assert ref() is None and len(seen) == 1  # __del__ runs once per object


def test_objects_freed_from_a_del_inside_a_collection():
    made = []

    class Making(_ir.IRNop):
        def __del__(self):
            # New objects made and freed while the collector is freeing this one.
            made.append(str(_ir.IRWait(2e-7)))
            _ir.IRNop().kernel = _ir.IRNop()

    ring = [Making() for _ in range(50)]
    for a, b in zip(ring, ring[1:] + ring[:1]):
        a.kernel = b
    refs = [weakref.ref(o) for o in ring]
    del ring, a, b
    gc.collect()
    assert all(r() is None for r in refs) and len(made) == 50


@pytest.mark.parametrize("make", [_ir.IRNop, MyNop, MyNopSim], ids=["own", "subclass", "combined"])
def test_a_long_chain_is_freed_without_exhausting_the_stack(make):
    head = make()
    for _ in range(200_000):
        nxt = make()
        nxt.kernel = head
        head = nxt
    ref = weakref.ref(head)
    del head, nxt
    assert ref() is None
