"""Python classes that combine IR classes (categories with categories, or one instruction class with
categories), as the categories-as-bases design allows: they construct through the cooperative chain,
answer isinstance for every base, behave as their method resolution order says and take the C++ paths
where nothing is overridden."""
import copy
import pickle

import numpy as np
import pytest

from velmora import _testhooks as hooks
from velmora.orvix import _ir
from velmora.orvix._ir import FixIR, IRNop, SimulationIR, UnfixIR


class MyFixSim(FixIR, SimulationIR):
    pass


class MyUnfixSim(UnfixIR, SimulationIR):
    pass


class MyNopSim(IRNop, SimulationIR):
    pass


class MySimNop(SimulationIR, IRNop):
    pass


class MyTrigFix(_ir.HalfPreIR, FixIR):
    pass


NORMAL = SimulationIR.SimIRType.NORMAL
BASE = {"real_wait_time": 0, "line": 0, "index_map": {}}

# class, its bases, fields after construction (besides tag and kernel), overhead, wait_time, duration, text
CASES = [
    (MyFixSim, (FixIR, SimulationIR), {"sim_ir_type": NORMAL}, 0, 0, 0, ""),
    (MyUnfixSim, (UnfixIR, SimulationIR), {"sim_ir_type": NORMAL, "ir_sub": [], "irhead": 0}, 0, 0, 0, ""),
    (MyNopSim, (IRNop, SimulationIR), {"sim_ir_type": NORMAL}, 1, 1, 1, "nop"),
    (MySimNop, (SimulationIR, IRNop), {"sim_ir_type": NORMAL}, 0, 0, 0, ""),
    (MyTrigFix, (_ir.HalfPreIR, FixIR), {}, 1, 1, None, ""),
]


@pytest.mark.parametrize("cls, bases, fields, overhead, wait_time, duration, text", CASES)
def test_combined_classes_construct_and_behave_as_their_bases_say(kernel, cls, bases, fields, overhead, wait_time,
                                                                     duration, text):
    o = cls(kernel=kernel)
    assert all(isinstance(o, b) for b in bases) and isinstance(o, _ir.IRBase)
    expected = dict(BASE, kernel=kernel, **fields)
    got = vars(o)
    assert len(got.pop("tag")) == 10
    assert got == expected
    assert (o.overhead, o.wait_time, str(o), len(o)) == (overhead, wait_time, text, len(text))
    if duration is not None:
        assert o.duration == duration
        assert np.array_equal(o.sim_data(), np.zeros(duration))
    # as a C++ pass sees it
    assert hooks.texts([o]) == [text]
    assert hooks.member(o, "wait_time") == wait_time
    kind, cats, exact = hooks.ir_probe(o)
    assert kind == bases[0].__name__ if bases[0] is not SimulationIR else kind == "IRNop"
    assert not exact
    assert cats == hooks.ir_probe(bases[0]())[1] | hooks.ir_probe(bases[1]())[1]


def test_combined_classes_take_their_members_from_the_first_base_that_has_them():
    class Timed(IRNop, SimulationIR):
        @property
        def wait_time(self):
            return 7

    o = Timed()
    assert (o.wait_time, o.duration, o.overhead) == (7, 7, 1)  # SimulationIR.duration reads the override
    top = [o, _ir.IRStop()]
    hooks.scan(top)
    assert o.real_wait_time == 7 - 1


def test_the_cooperative_chain_runs_a_users_init(kernel):
    class Mine(IRNop, SimulationIR):
        def __init__(self, extra, **kwargs):
            super().__init__(**kwargs)
            self.extra = extra

    o = Mine(5, kernel=kernel)
    assert o.extra == 5 and o.kernel is kernel and o.sim_ir_type == NORMAL and str(o) == "nop"
    with pytest.raises(TypeError):
        MyNopSim(1)  # IRNop takes no positional argument


@pytest.mark.parametrize("cls", [MyFixSim, MyUnfixSim, MyNopSim])
def test_combined_objects_copy_deepcopy_and_pickle(cls):
    o = cls()
    o.line = 12
    for c in (copy.copy(o), copy.deepcopy(o), pickle.loads(pickle.dumps(o))):
        assert type(c) is cls and c is not o
        assert vars(c) == vars(o) and str(c) == str(o) and c.wait_time == o.wait_time


def test_class_changes_keep_the_layout():
    o = MyNopSim()

    class Other(IRNop, SimulationIR):
        pass

    o.__class__ = Other  # same bound classes: allowed
    assert str(o) == "nop"
    with pytest.raises(TypeError, match="layout"):
        o.__class__ = IRNop
    with pytest.raises(TypeError, match="layout"):
        IRNop().__class__ = MyNopSim
