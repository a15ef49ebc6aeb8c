"""The ten structural categories, SimIRType and the category bits seen from C++."""
import enum
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora import _testhooks as hooks
from velmora.orvix._rules import order_process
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
    counts = hooks.category_counts(items)
    assert counts[:10] == [sum(isinstance(o, c) for o in items) for c in CATEGORIES]
    assert counts[10] == 2


def timed(cat, wait, over=0):
    return type(f"T{wait}", (cat,), {"wait_time": property(lambda self: wait), "overhead": property(lambda self: over)})()


def test_scan_worked_example():
    P, A, B, U = timed(PreIR, 1), timed(FixIR, 10, 2), timed(OverlapIR, 4), timed(UnfixIR, 11)
    C, D, E = timed(OverlapIR, 3), timed(OverlapIR, 8), timed(FixIR, 5, 2)
    U.ir_sub = [C, D, E]
    top = [P, A, B, U]
    assert hooks.scan(top) is top
    assert U.ir_sub == [D, C, E]
    assert [o.real_wait_time for o in (P, A, B, U, C, D, E)] == [-1, 6, 0, 3, 1, 5, 5]


@pytest.mark.parametrize("build, expected", [
    (lambda: [], []),
    (lambda: [timed(PreIR, 4, 1)], [4]),
    (lambda: [timed(FixIR, 4, 1), timed(PreIR, 9, 2)], [0, 0]),
    (lambda: [timed(FixIR, 4, 1), timed(FixIR, 9, 2)], [2, 9]),
    (lambda: [timed(FixIR, 2), timed(OverlapIR, 5)], [-3, 5]),
])
def test_scan_edge_cases(build, expected):
    items = build()
    hooks.scan(items)
    assert [o.real_wait_time for o in items] == expected


def test_scan_sorts_equal_waits_as_the_selection_sort():
    a, b, c = timed(OverlapIR, 3), timed(OverlapIR, 3), timed(OverlapIR, 3)
    w, x, y, z = timed(OverlapIR, 3), timed(OverlapIR, 8), timed(OverlapIR, 3), timed(OverlapIR, 5)
    u, v = timed(UnfixIR, 20), timed(UnfixIR, 20)
    u.ir_sub = [a, b, c, timed(FixIR, 1)]
    v.ir_sub = [w, x, y, z, timed(FixIR, 1), timed(OverlapIR, 1), timed(OverlapIR, 9)]
    hooks.scan([u, v])
    assert u.ir_sub[:3] == [c, a, b]
    assert v.ir_sub[:4] == [x, z, w, y]
    assert [o.wait_time for o in v.ir_sub[5:]] == [1, 9]  # a run still open at the end is not sorted


def _reference_scan(top):
    """The timing rule's stages written out in Python, on any IR objects."""
    ddr = any(isinstance(x, LoadDDRIR) for o in top for x in [o] + (o.ir_sub if isinstance(o, UnfixIR) else []))

    def closes_window(ir):
        return isinstance(ir, FixIR) and not isinstance(ir, (PreIR, UnfixIR, OverlapIR, ReconstitutionIR))

    def opens_window(ir):
        return closes_window(ir) and not isinstance(ir, (_ir.IRDelay, LoadDDRIR))

    def spans(items, first, last, loop, room):
        # the span of every member from its end: its wait, or, where longer, its overhead plus what follows it
        tail = items[last + 1] if last + 1 < len(items) else None
        nxt = tail.overhead if room and closes_window(tail) else None
        out = {}
        for k in range(last, first - 1, -1):
            wait = items[k].wait_time
            span = wait
            if nxt is not None and (loop or room):
                chained = items[k].overhead + nxt
                if (not wait >= chained) if loop else chained > wait:
                    span = chained
            out[k] = nxt = span
        return out

    def span(items, i):
        # an overlapping instruction and those right after it: in a stretch that holds a hardware loop, from its
        # issue until the last wait has run; in a stretch right after a fixed instruction whose window it would
        # overrun (a filler cut to none), the same, ending with the overhead of a fixed instruction after it
        first = last = i
        while first > 0 and isinstance(items[first - 1], OverlapIR):
            first -= 1
        while last + 1 < len(items) and isinstance(items[last + 1], OverlapIR):
            last += 1
        loop = any(isinstance(x, _ir.IRNativeLoop) for x in items[first:last + 1])
        room = (not ddr and first > 0 and opens_window(items[first - 1])
                and not any(isinstance(x, HalfPreIR) for x in items[first:last + 1]))
        if not loop and not room:
            return items[i].wait_time
        got = spans(items, first, last, loop, room)
        if room and not items[first - 1].wait_time - items[first - 1].overhead >= got[first]:
            got = spans(items, first, last, loop, False)
        return got[i]

    def process(items):
        for idx in range(len(items)):
            y = items[idx]
            if isinstance(y, (UnfixIR, PreIR)) or idx == 0:
                continue
            if idx == len(items) - 1:
                y.real_wait_time = y.wait_time
            x = items[idx - 1]
            x.real_wait_time = x.wait_time - (span(items, idx) if isinstance(y, OverlapIR) else y.overhead)
        if len(items) == 1:
            items[0].real_wait_time = items[0].wait_time

    for o in top:
        if isinstance(o, UnfixIR):
            runs, run = [], []
            for i, s in enumerate(o.ir_sub):
                if isinstance(s, OverlapIR):
                    run.append(i)
                    continue
                if len(run) > 1:
                    runs.append(run)
                run = []
            stretches = []  # in a run with a loop, jumps, loops and labels keep their places
            for run in runs:
                if not any(isinstance(o.ir_sub[i], _ir.IRNativeLoop) for i in run):
                    stretches.append(run)
                    continue
                stretch = []
                for i in run + [None]:
                    if i is not None and not isinstance(o.ir_sub[i], (JumpImmIR, FakeIR)):
                        stretch.append(i)
                        continue
                    if len(stretch) > 1:
                        stretches.append(stretch)
                    stretch = []
            for run in stretches:
                for i in range(len(run)):
                    m = i
                    for j in range(i + 1, len(run)):
                        if o.ir_sub[run[j]].wait_time >= o.ir_sub[run[m]].wait_time:
                            m = j
                    o.ir_sub[run[i]], o.ir_sub[run[m]] = o.ir_sub[run[m]], o.ir_sub[run[i]]
    process(top)
    for o in top:
        if isinstance(o, UnfixIR):
            process(o.ir_sub)
            if o.ir_sub:
                f = o.ir_sub[0]
                o.real_wait_time = o.wait_time - (span(o.ir_sub, 0) if isinstance(f, OverlapIR) else f.overhead)


def _program(seed):
    import copy
    import random
    rnd = random.Random(seed)
    makers = [lambda: _ir.IRNop(), lambda: _ir.IRStop(), lambda: _ir.IRWaitDDR(), lambda: _ir.IRJumpInside(),
              lambda: _ir.IRDelay(rnd.choice([4e-9, 1.2e-7, 2e-6])), lambda: _ir.IRPlaceholder(),
              lambda: _ir.IRFrame(1e8, 0, 1), lambda: timed(OverlapIR, rnd.randint(0, 9)),
              lambda: _ir.IRNativeLoop(2, None)]
    heads = [lambda: _ir.IRWaitTrig(), lambda: _ir.IRTimingPlaceholder()]
    top = [rnd.choice(makers)() for _ in range(5)]
    for _ in range(6):
        h = rnd.choice(heads)()
        h.ir_sub = [rnd.choice(makers)() for _ in range(rnd.randint(0, 8))]
        top.append(h)
    twin = copy.copy(top)
    mapping = {}
    for i, o in enumerate(top):  # independent copies of every object, groups included
        twin[i] = copy.copy(o)
        if isinstance(o, UnfixIR):
            twin[i].ir_sub = [copy.copy(s) for s in o.ir_sub]
    return top, twin


@pytest.mark.parametrize("seed", range(60))
def test_scan_matches_the_reference_on_instruction_programs(seed):
    top, twin = _program(seed)
    hooks.scan(top)
    _reference_scan(twin)
    flat = lambda lst: [(type(o).__name__, o.real_wait_time) for x in lst
                        for o in [x] + (x.ir_sub if isinstance(x, UnfixIR) else [])]
    assert flat(top) == flat(twin)


def _outcome(walk, wait):
    items = [timed(FixIR, wait, 1), timed(FixIR, 4, 1)]
    try:
        walk(items)
    except Exception as e:  # the kind of refusal is the outcome
        return type(e)
    return [(type(o.real_wait_time), o.real_wait_time) for o in items]


@pytest.mark.parametrize("wait", [7, 2.5, float("nan"), Fraction(7, 2), Decimal("3"), 2 ** 70, "7"])
def test_scan_is_the_timing_rules_own_walk(wait):
    """The hook runs the rules' engine: every count is read, computed and refused as the rule does it."""
    expected = _outcome(order_process, wait)
    got = _outcome(hooks.scan, wait)
    assert repr(got) == repr(expected)  # repr: a NaN equals itself there


def test_scan_errors():
    with pytest.raises(TypeError):
        hooks.scan((PreIR(),))
    with pytest.raises(AttributeError):
        hooks.scan([FixIR(), "x"])
    u = UnfixIR()
    u.ir_sub = ()
    with pytest.raises(TypeError):
        hooks.scan([u])


def test_walks_survive_python_code_that_changes_the_list():
    items = []

    class Shrinks(FixIR):
        @property
        def wait_time(self):
            items.clear()
            return 1

        def _pack_cmd(self):
            items.clear()
            return "gone"

    items.extend([Shrinks(), FixIR(), FixIR()])
    with pytest.raises(RuntimeError):
        hooks.scan(items)
    items.extend([Shrinks(), FixIR(), FixIR()])
    assert hooks.texts(items) == ["gone"]
