"""The ten structural categories, SimIRType and the category bits seen from C++."""
import enum

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora.orvix._ir import (FakeIR, FixIR, HalfPreIR, IRBase, IRFrame, JumpImmIR, LoadDDRIR, OverlapIR, PreIR,
                               ReconstitutionIR, SimulationIR, UnfixIR)

CATEGORIES = [PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, HalfPreIR, FakeIR, SimulationIR, ReconstitutionIR,
              JumpImmIR]


class Kernel:
    def __init__(self, mapping=None):
        self.compile_params = {}
        self.instr_target_map = {} if mapping is None else mapping


@pytest.mark.parametrize("cat", CATEGORIES)
def test_category_defaults(cat):
    assert cat.__bases__ == (IRBase,)
    obj = cat()
    assert str(obj) == "" and len(obj) == 0
    expected = 1 if cat is HalfPreIR else 0
    assert obj.overhead == expected and obj.wait_time == expected
    assert obj._check_attr() is None
    with pytest.raises(TypeError):
        cat(1)


def test_category_fields():
    u = UnfixIR()
    assert (u.ir_sub, u.irhead) == ([], 0)
    assert UnfixIR().ir_sub is not u.ir_sub
    u.fetch_ir("x")
    assert u.ir_sub == ["x"]
    d = LoadDDRIR()
    assert (d.wait_trig, d.b_width, d.mode) == (False, 2, 0)
    j = JumpImmIR()
    assert (j.target, j.cmd_idx) == (None, 0)
    assert HalfPreIR.WAIT_TIME == 3


def test_halfpre_wait_time_setter_stores_but_reads_one():
    h = HalfPreIR()
    assert not hasattr(h, "_wait_time")
    h.wait_time = 5
    assert h.wait_time == 1 and h._wait_time == 5 and h.overhead == 1
    with pytest.raises(AttributeError):
        PreIR().wait_time = 5


def test_simirtype_is_a_real_intflag():
    t = SimulationIR.SimIRType
    assert issubclass(t, enum.IntFlag)
    assert [(m.name, m.value) for m in t] == [("WAIT", 1), ("BRANCH", 2), ("LOOP", 4), ("JUMP", 8), ("IGNORE", 128)]
    assert t.NORMAL == 0 and t.IGNORE == 128
    assert t.__qualname__ == "SimulationIR.SimIRType"
    assert t(9) & t.JUMP == t.JUMP
    s = SimulationIR()
    assert s.sim_ir_type is t.NORMAL and s.SimIRType is t
    assert s.duration == 0
    data = s.sim_data(1, 2, x=3)
    assert isinstance(data, np.ndarray) and data.dtype == np.float64 and data.shape == (0,)


def test_duration_truncates_wait_time_toward_zero():
    class Frac(SimulationIR):
        @property
        def wait_time(self):
            return -7.9

    assert Frac().duration == -7

    class Long(SimulationIR):
        wait_time = property(lambda self: 3.7)

    assert Long().duration == 3 and Long().sim_data().tolist() == [0.0, 0.0, 0.0]


def test_jump_target_resolution():
    target = PreIR()
    j = JumpImmIR()
    j.target = target
    assert str(j) == "" and j.cmd_idx == 0  # no kernel: index 0
    j.kernel = Kernel()
    str(j)
    assert j.cmd_idx == -1
    j.kernel.instr_target_map[target.tag] = 12
    str(j)
    assert j.cmd_idx == 12
    target.tag = "retagged00"
    j.kernel.instr_target_map["retagged00"] = 30
    j._check_attr()
    assert j.cmd_idx == 30
    j.cmd_idx = 5
    j.mapping_target()
    assert j.cmd_idx == 30


def test_jump_target_resolution_with_a_mapping_that_is_not_a_dict():
    class Map:
        def get(self, key, default):
            return {"t": 7}.get(key, default)

    p = PreIR()
    p.tag = "t"
    j = JumpImmIR(kernel=Kernel(Map()))
    j.target = p
    str(j)
    assert j.cmd_idx == 7


@pytest.mark.parametrize("kernel, target", [(Kernel(), None), (object(), PreIR())])
def test_jump_target_resolution_errors(kernel, target):
    j = JumpImmIR(kernel=kernel)
    j.target = target
    with pytest.raises(AttributeError):
        str(j)


def test_subclass_of_jumpimm_overriding_mapping_target():
    class J(JumpImmIR):
        def mapping_target(self):
            self.cmd_idx = 99

    j = J(kernel=Kernel())
    str(j)
    assert j.cmd_idx == 99


def test_category_counts_from_cpp_match_isinstance():
    class UserFix(FixIR):
        pass

    items = [c() for c in CATEGORIES] + [IRFrame(0, 0, 0), UserFix(), "not ir", 3]
    counts = _ir._category_counts(items)
    assert counts[:10] == [sum(isinstance(o, c) for o in items) for c in CATEGORIES]
    assert counts[10] == 2


def test_scan_sets_real_wait_time_like_the_timing_step():
    class LongOverlap(OverlapIR):
        wait_time = property(lambda self: 4)

    a, b, c = IRFrame(0, 0, 0), LongOverlap(), HalfPreIR()
    _ir._scan([a, b, c])
    assert a.real_wait_time == 6 - 4  # followed by an OverlapIR: minus its wait_time
    assert b.real_wait_time == 4 - 1  # followed by another category: minus its overhead
    assert c.real_wait_time == 1      # last: its own wait_time
    with pytest.raises(TypeError):
        _ir._scan([a, "x"])
