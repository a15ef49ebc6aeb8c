"""The timing rule: overlap order, real wait times and the expansion into filler."""
import numpy as np
import pytest

from velmora.orvix import _rules
from velmora.orvix._ir import (IRAdd, IRArbWaveform, IRDelay, IREnvelope, IRFrame, IRNativeLoop, IRNop, IRPlaceholder,
                               IRPlayDDRImm, IRTimingPlaceholder, IRTrigger, IRWaitDDR, IRWaitTrig)
from velmora.orvix._rules import TimingRule, acq_olp_index, calculate_real_wait_time, order_process, order_unfxir
from ir_lists import shape, nops


def fixed(cycles):
    """A fixed-time instruction: wait_time `cycles`, overhead 2."""
    return IRDelay(cycles * 4e-9)


def overlap(wait):
    t = IRTrigger()
    t.wait_time = wait
    return t


def owner(wait=11):
    t = IRWaitTrig()
    t.wait_time = wait
    return t


def test_worked_example():
    p, a, b, u = IRNop(), fixed(10), overlap(4), owner(11)
    c, d, e = overlap(3), overlap(8), fixed(5)
    u.ir_sub.extend([c, d, e])
    sub = u.ir_sub
    TimingRule().order_ins([p, a, b, u])
    assert u.ir_sub is sub and sub == [d, c, e]
    assert [x.real_wait_time for x in (p, a, b, u, d, c, e)] == [-1, 6, 0, 3, 5, 1, 5]


@pytest.mark.parametrize("waits, order", [([3, 8, 3, 5], [1, 3, 0, 2]), ([4, 4, 4], [2, 0, 1]), ([1, 2], [1, 0])])
def test_overlap_runs_are_selection_sorted_by_decreasing_wait(waits, order):
    items = [overlap(x) for x in waits]
    u = owner()
    u.ir_sub.extend(items + [fixed(5)])
    TimingRule().order_overlap([u])
    assert u.ir_sub[:-1] == [items[i] for i in order]


@pytest.mark.parametrize("build, order", [
    # two loop instructions and a label: each keeps its place
    (lambda: [IRNativeLoop(2, None, 1), IRNativeLoop(1, None), IRPlaceholder()], [0, 1, 2]),
    # the stretches between them are sorted, each by itself
    (lambda: [overlap(3), overlap(8), IRPlaceholder(), overlap(1), overlap(5), IRNativeLoop(2, None)],
     [1, 0, 2, 4, 3, 5]),
    # a run without a loop instruction is sorted as a whole, its labels with it (the label waits 4 cycles)
    (lambda: [overlap(3), overlap(8), IRPlaceholder(), overlap(1), overlap(5)], [1, 4, 2, 0, 3]),
    (lambda: [overlap(3), IRNativeLoop(2, None), overlap(9), IRPlaceholder(), overlap(1)], [0, 1, 2, 3, 4]),
    (lambda: [IRWaitDDR(), IRPlaceholder(), IRNativeLoop(2, None), overlap(2), overlap(6)], [0, 1, 2, 4, 3]),
])
def test_jumps_loops_and_labels_in_a_run(build, order):
    items = build()
    u = owner()
    u.ir_sub.extend(items + [fixed(5)])
    TimingRule().order_overlap([u])
    assert u.ir_sub[:-1] == [items[i] for i in order]


@pytest.mark.parametrize("build, runs", [
    (lambda: [overlap(1), overlap(9)], []),                             # reaches the end: no run
    (lambda: [fixed(5), overlap(1), fixed(5)], []),                     # a single one is no run
    (lambda: [overlap(1), overlap(9), fixed(5), overlap(1), overlap(2), overlap(3), IRNop()], [[0, 1], [3, 4, 5]]),
    (lambda: [fixed(5), IRNop()], []),
])
def test_acq_olp_index(build, runs):
    items = build()
    assert acq_olp_index(items) == runs
    u = owner()
    u.ir_sub.extend(items)
    TimingRule().order_overlap([u])
    if not runs:
        assert u.ir_sub == items  # nothing that is no run moves


def test_top_level_is_not_sorted():
    a, b = overlap(1), overlap(9)
    lst = [a, b, fixed(5)]
    TimingRule().order_ins(lst)
    assert lst == [a, b, lst[2]]


class TestRealWaitTimes:
    @pytest.mark.parametrize("item", [IRNop, lambda: owner(11), lambda: fixed(7)])
    def test_a_single_instruction_gets_its_own_wait(self, item):
        x = item()
        assert order_process([x]) == [x] and x.real_wait_time == x.wait_time

    def test_single_owner_with_a_group_takes_the_group_value(self):
        u = owner(11)
        u.ir_sub.append(fixed(5))
        TimingRule().order_ins([u])
        assert u.real_wait_time == 11 - 2

    def test_instructions_before_an_owner_or_a_pre_issued_one_keep_their_value(self):
        a, n, b, u = fixed(10), IRNop(), fixed(9), owner()
        a.real_wait_time = b.real_wait_time = 77
        order_process([a, n, b, u])
        assert a.real_wait_time == 77 and b.real_wait_time == 77

    def test_last_instruction_and_negative_values(self):
        a, b, c = fixed(3), overlap(8), fixed(4)
        order_process([a, b, c])
        assert (a.real_wait_time, b.real_wait_time, c.real_wait_time) == (3 - 8, 8 - 2, 4)

    @pytest.mark.parametrize("make, covered", [
        (lambda: [overlap(8), overlap(3)], 8),                             # the first wait covers the second
        (lambda: [IRNativeLoop(3, None, 1), IRNativeLoop(2, None)], 9),    # a loop right after a loop: 1 + 8
        (lambda: [overlap(1), overlap(9)], 1),                             # no loop: the next wait alone
        (lambda: [IRNativeLoop(1, None, 2), IRNativeLoop(1, None, 1), IRNativeLoop(1, None)], 10),
        (lambda: [overlap(8), overlap(8), IRNop()], 8),                    # no loop: the next wait alone
        (lambda: [overlap(1), IRNativeLoop(1, None), IRNop()], 9),         # a run with a loop: 1 + 8
        (lambda: [overlap(1), overlap(8), IRPlaceholder()], 1),            # a label is no loop
    ], ids=["two waits", "two loops", "short then long", "three loops", "run of equal waits", "a wait and a loop",
            "a wait and a label"])
    def test_overlap_instructions_in_a_row_with_a_loop_are_covered_until_the_last_wait_ends(self, make, covered):
        # in a run that holds a loop instruction each one is issued after the overhead of the one before, so the
        # instruction before them leaves room until the last of their waits has run; without one, the next
        # instruction's wait alone is covered
        a, *rest = [fixed(20)] + make()
        order_process([a] + rest)
        assert a.real_wait_time == 20 - covered
        a.real_wait_time = 0
        calculate_real_wait_time(1, [a] + rest)
        assert a.real_wait_time == 20 - covered
        u = owner(30)
        u.ir_sub.extend(make())
        TimingRule().order_ins([u])
        assert u.real_wait_time == 30 - covered

    def test_empty_group_keeps_the_owners_value(self):
        u = owner()
        u.real_wait_time = 5
        TimingRule().order_ins([IRNop(), u])
        assert u.real_wait_time == 5

    def test_calculate_and_order_unfxir(self):
        a, b = fixed(10), overlap(4)
        lst = [a, b]
        assert calculate_real_wait_time(1.9, lst) is lst and a.real_wait_time == 6
        u = owner()
        u.ir_sub.extend([fixed(6), fixed(3)])
        got = order_unfxir(0, [u])
        assert got == u.ir_sub and got is not u.ir_sub and [x.real_wait_time for x in got] == [4, 3]

    @pytest.mark.parametrize("call", [
        lambda: calculate_real_wait_time("1", [fixed(1), fixed(2)]),
        lambda: calculate_real_wait_time(1, (fixed(1), fixed(2))),
        lambda: order_process((fixed(1),)),
        lambda: acq_olp_index(None),
        lambda: TimingRule().order_ins((IRNop(),)),
        lambda: order_unfxir(0, [IRNop()]),
    ])
    def test_type_errors(self, call):
        with pytest.raises(TypeError):
            call()

    @pytest.mark.parametrize("index", [0, 2, 5, -1])
    def test_index_outside_the_list_is_an_index_error(self, index):
        with pytest.raises(IndexError):
            calculate_real_wait_time(index, [fixed(1), fixed(2)])


def expand(item, handler, rwt):
    item.real_wait_time = rwt
    return getattr(TimingRule(), handler)(item)


@pytest.mark.parametrize("n, tail", [(5, nops(5)), (6, ["IRDelay(0)"] + nops(4)), (7, ["IRDelay(1)"] + nops(4)),
                                     (0, []), (-3, []), (1, nops(1))])
def test_fixed_time_filler(n, tail):
    x = fixed(9)
    x.line = 4
    out = expand(x, "append_fixir", n + 2)
    assert out[0] is x and shape(out[1:]) == tail and all(f.line == 4 and f.kernel is None for f in out[1:])


@pytest.mark.parametrize("n, tail", [(5, nops(5)), (6, ["IRDelay(1)"] + nops(3)), (0, []), (-2, []),
                                     (9, ["IRDelay(4)"] + nops(3))])
def test_owner_filler(n, tail):
    u = owner()
    u.line = 3
    out = expand(u, "append_unfixir", n + 1)
    assert shape(out[1:]) == tail and all(f.line == 3 for f in out[1:])
    assert out[0] is not u and out[0].tag == u.tag and out[0].ir_sub == []


@pytest.mark.parametrize("n", [-4, 0, 3, 6, 12])
def test_waveform_memory_play_always_gets_one_wait_and_three_nops(n):
    p = IRPlayDDRImm(IRArbWaveform("w", np.zeros(8)))
    p.line = 5
    out = expand(p, "append_fixir", n + 1)
    assert shape(out) == ["IRPlayDDRImm", "IRWaitDDR"] + nops(3) and all(f.line == 0 for f in out[1:])


def test_pre_issued_and_overlapping_filler():
    f = IRFrame(1e6, 0, 0)
    f.line = 2
    out = TimingRule().insert_ir([f, IRNop(), IREnvelope(np.zeros(64))])
    assert shape(out) == ["IRFrame"] + nops(4) + ["IRNop", "IREnvelope"] and out[1].line == 2
    ph = IRPlaceholder()
    assert shape(expand(ph, "append_overlapir", 3)) == ["IRPlaceholder"] + nops(3)


def test_owner_copy_carries_the_expanded_group_and_the_owner_keeps_its_own():
    u, a, add = owner(11), fixed(9), IRAdd()
    u.ir_sub.extend([a, add])
    sub = u.ir_sub
    out = TimingRule().order_ins([u, IRAdd()])
    copy_u = out[0]
    assert copy_u.tag == u.tag and type(copy_u) is IRWaitTrig and u.ir_sub is sub and sub == [a, add]
    assert shape(copy_u.ir_sub) == ["IRDelay(9)"] + nops(5)  # 9 - 2 (the IRAdd's overhead) - 2
    assert not any(isinstance(x, IRAdd) for x in out)


def test_timing_placeholder_is_expanded_as_an_owner():
    tp = IRTimingPlaceholder()
    tp.ir_sub.append(fixed(5))
    out = TimingRule().order_ins([tp])
    assert out[0] is not tp and out[0].tag == tp.tag
    # the owner's wait (6) against its group's first instruction (overhead 2): 4 cycles, minus irhead 1
    assert tp.real_wait_time == 4 and shape(out) == [("IRTimingPlaceholder", ["IRDelay(5)"] + nops(3))] + nops(3)


def test_a_count_that_is_no_whole_number_is_a_type_error():
    class Odd(IRDelay):
        @property
        def wait_time(self):
            return 7.5

    with pytest.raises(TypeError):
        TimingRule().order_ins([Odd(4e-9)])


# Counts are worked out with the numbers as given: a whole-valued float gives the filler of its int, and the real
# wait time it leaves is a float, as the interpreter's arithmetic gives it.
@pytest.mark.parametrize("handler, make, rwt, tail", [
    ("append_fixir", lambda: fixed(9), 9.0, ["IRDelay(1)"] + nops(4)),
    ("append_fixir", lambda: fixed(9), 4.0, nops(2)),
    ("append_unfixir", owner, 12.0, ["IRDelay(6)"] + nops(3)),
    ("append_overlapir", lambda: overlap(3.0), 3.0, nops(2)),
])
def test_whole_valued_floats_give_the_filler_of_their_int(handler, make, rwt, tail):
    assert shape(expand(make(), handler, rwt)[1:]) == shape(expand(make(), handler, int(rwt))[1:]) == tail


def test_a_float_trigger_wait_time_leaves_float_real_wait_times():
    shapes = []
    for wait in (12, 12.0):
        u = owner(wait)
        u.ir_sub.append(fixed(9))
        shapes.append(shape(TimingRule().order_ins([u])))
        assert u.real_wait_time == 10 and type(u.real_wait_time) is type(wait)
    assert shapes[0] == shapes[1] == [("IRWaitTrig", ["IRDelay(9)", "IRDelay(1)"] + nops(4)), "IRDelay(4)"] + nops(3)


@pytest.mark.parametrize("wait", [11.5, float("nan")])
def test_a_filler_count_with_a_fraction_is_refused_naming_the_line(wait):
    u = owner(wait)
    u.line = 7
    u.ir_sub.append(fixed(9))
    with pytest.raises(TypeError, match=r"IRWaitTrig on line 7: .* cycles.* whole number of 4 ns cycles"):
        TimingRule().order_ins([u])


class TestOverrides:
    def test_a_handler_override_is_used_at_the_top_level_and_in_groups(self):
        class Mine(TimingRule):
            def append_fixir(self, ir):
                return [ir, "filler"]

        u, a, b = owner(), fixed(9), fixed(9)
        u.ir_sub.append(b)
        out = Mine().order_ins([a, u])
        assert out[:2] == [a, "filler"] and out[2].ir_sub == [b, "filler"]

    def test_insert_ir_and_order_overlap_overrides_are_called(self):
        calls = []

        class Mine(TimingRule):
            def order_overlap(self, ir_list_ordered):
                calls.append("overlap")
                return super().order_overlap(ir_list_ordered)

            def insert_ir(self, ir_list_ordered):
                calls.append("insert")
                return ["done"]

        assert Mine().order_ins([IRNop()]) == ["done"] and calls == ["overlap", "insert"]

    def test_an_instance_attribute_shadows_the_method(self):
        rule = TimingRule()
        rule.append_preir = lambda ir: []
        assert rule.order_ins([IRNop(), IRFrame(1e6, 0, 0)]) == []

    def test_subclass_of_an_ir_class_with_its_own_timing(self):
        class Slow(IRDelay):
            @property
            def overhead(self):
                return 1

        x = Slow(40e-9)  # wait_time 10
        out = TimingRule().order_ins([x])
        assert out[0] is x and shape(out[1:]) == ["IRDelay(3)"] + nops(4)
