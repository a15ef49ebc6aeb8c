"""The waveform-memory optimiser: opened trigger groups, waits become start delays, surplus filler goes."""
import pytest

from velmora.orvix import _ir
from velmora.orvix._optimizations import PlayDDROptimizer

from opt_lists import nops, trig_group


def test_a_list_without_waveform_memory_play_comes_back_untouched(kernel, arb):
    branch = _ir.IRJumpConditional(0, 1, 0)
    branch.ir_sub = [_ir.IRPlayDDRImm(arb, kernel=kernel)]  # closed group: not seen
    wait, delay = _ir.IRWait(1e-7), _ir.IRDelay(4e-8)
    group = trig_group(_ir.IRNop())
    items = [group, wait, delay, branch] + nops(6)
    o = PlayDDROptimizer()
    assert o.optimize_ir(items) is items
    assert o.enable is False and len(items) == 10 and group.ir_sub and branch.ir_sub[0].mode == 0


def test_groups_open_waits_become_start_delays_and_delays_go(ddr_play):
    p1, p2 = ddr_play(), ddr_play()
    w1, w2 = _ir.IRWait(1e-7), _ir.IRWait(2e-7)
    stop = _ir.IRStop()
    items = [trig_group(w1, p1, _ir.IRDelay(4e-8)), trig_group(w2), _ir.IRNop(), p2, stop]
    o = PlayDDROptimizer()
    out = o.optimize_ir(items)
    assert o.enable is True
    assert out == [p1, out[1], p2, stop] and isinstance(out[1], _ir.IRNop)
    assert (p1.wave_delay, p1.mode) == (1e-7, 2)
    # a wait in one group delays the first play after it, which lies in a later group
    assert (p2.wave_delay, p2.mode) == (2e-7, 2)


def test_waits_before_one_play_add_up(ddr_play):
    p = ddr_play()
    p.mode = 1
    PlayDDROptimizer().optimize_ir([_ir.IRWait(1e-7), _ir.IRNop(), _ir.IRWait(5e-8), p])
    assert p.wave_delay == pytest.approx(1.5e-7) and p.mode == 3


def test_a_play_after_no_wait_and_a_wait_after_the_last_play(ddr_play):
    p = ddr_play()
    p.wave_delay = 8e-9
    out = PlayDDROptimizer().optimize_ir([p, _ir.IRWait(1e-7), _ir.IRStop()])
    assert (p.wave_delay, p.mode) == (8e-9, 0) and len(out) == 2


@pytest.mark.parametrize("before, after", [
    # P, 5 nops -> P, 3 nops
    ("P n n n n n", "P n n n"),
    ("P L n n n n n", "P L n n n n"),
    ("P n n n n L n", "P n n n L"),
    # the first item sets the first cap; IRNop has no entry
    ("n n n n n P", "n n n P"),
    ("Loop n n n n n n", "Loop n n n n"),
    ("Jump n n n n", "Jump n n n"),
    ("Wnt n n n n", "Wnt n n n"),
    ("Stop n n n n", "Stop n n n"),
    ("Delay n n", "Delay"),
])
def test_surplus_no_operations_are_cut(before, after, ddr_play):
    label = _ir.IRPlaceholder()
    make = {"P": ddr_play, "n": _ir.IRNop, "L": lambda: label, "Stop": _ir.IRStop, "Wnt": _ir.IRWaitDDR,
            "Loop": lambda: _ir.IRNativeLoop(2, label), "Jump": lambda: _ir.IRJumpImmNormal(label),
            "Delay": lambda: _ir.IRDelay(4e-8)}
    items = [make[t]() for t in before.split()]
    letter = {id(item): t for item, t in zip(items, before.split())}
    out = PlayDDROptimizer()._optimize_useless_nop(items)
    assert " ".join(letter[id(x)] for x in out) == after
    assert len(items) == len(before.split())


def test_no_operations_of_a_closed_group_are_not_cut(ddr_play):
    branch = _ir.IRJumpConditional(0, 1, 0)
    branch.ir_sub = nops(8)
    out = PlayDDROptimizer().optimize_ir([ddr_play(), branch])
    assert len(out[1].ir_sub) == 8


def test_a_label_whose_filler_is_cut_names_the_next_item_kept(ddr_play):
    # play, four no-operations, the label of a loop start, its no-operation, then the loop body
    label, body = _ir.IRPlaceholder(), _ir.IRStop()
    filler = nops(5)
    label.tag = filler[4].tag  # the tag rule gives a label the tag of the item after it
    items = [ddr_play()] + filler[:4] + [label, filler[4], body]
    out = PlayDDROptimizer().optimize_ir(items)
    assert filler[4] not in out
    assert label.tag == body.tag


# A label that named an item the rewriting leaves out (a trigger-wait group owner, a wait, a delay) names the
# next item kept: the group's first member, or what follows the wait or delay.
@pytest.mark.parametrize("left_out, next_kept", [
    (lambda play: trig_group(play), lambda play: play),
    (lambda play: trig_group(), lambda play: play),
    (lambda play: _ir.IRWait(1e-7), lambda play: play),
    (lambda play: _ir.IRDelay(2e-8), lambda play: play),
], ids=["trigger-wait", "empty-trigger-wait", "wait", "delay"])
def test_a_label_whose_item_is_left_out_names_the_next_item_kept(left_out, next_kept, ddr_play):
    label, play = _ir.IRPlaceholder(), ddr_play()
    dropped = left_out(play)
    label.tag = dropped.tag
    rest = [] if isinstance(dropped, _ir.IRWaitTrig) and dropped.ir_sub else [play]
    out = PlayDDROptimizer().optimize_ir([ddr_play(), label, dropped] + rest + [_ir.IRStop()])
    assert dropped not in out and label.tag == next_kept(play).tag


def test_a_label_that_kept_its_filler_keeps_its_tag(ddr_play):
    label, after = _ir.IRPlaceholder(), _ir.IRNop()
    label.tag = after.tag
    PlayDDROptimizer().optimize_ir([ddr_play(), label, after, _ir.IRStop()])
    assert label.tag == after.tag


def test_trimming_takes_only_a_list_and_an_empty_one_gives_an_empty_one():
    o = PlayDDROptimizer()
    with pytest.raises(TypeError, match="must be a list"):
        o._optimize_useless_nop((_ir.IRNop(),))
    assert o._optimize_useless_nop([]) == []


def test_constants_and_overrides_are_read_through_the_object(ddr_play):
    assert PlayDDROptimizer.DEFAULT_MAX_NOP_COUNT == 3
    assert PlayDDROptimizer.MAX_NOP_MAP == {_ir.IRPlayDDRImm: 3, _ir.IRJumpImmNormal: 3, _ir.IRNativeLoop: 4,
                                            _ir.IRWaitDDR: 3, _ir.IRDelay: 0}
    calls = []

    class Tight(PlayDDROptimizer):
        MAX_NOP_MAP = {_ir.IRPlayDDRImm: 1}
        DEFAULT_MAX_NOP_COUNT = 0

        def _optimize_useless_nop(self, ir_list):
            calls.append(len(ir_list))
            return super()._optimize_useless_nop(ir_list)

    out = Tight().optimize_ir([ddr_play()] + nops(3) + [_ir.IRStop()] + nops(2))
    assert calls == [7] and len(out) == 3


def test_a_derived_class_does_not_match_its_base_entry(kernel, arb):
    class MyPlay(_ir.IRPlayDDRImm):
        pass

    class Tight(PlayDDROptimizer):
        MAX_NOP_MAP = {_ir.IRPlayDDRImm: 1}

    out = Tight().optimize_ir([MyPlay(arb, kernel=kernel)] + nops(5))
    assert len(out) == 4  # the default cap of 3


def test_enable_stays_set_for_the_life_of_the_object(ddr_play):
    o = PlayDDROptimizer()
    o.optimize_ir([ddr_play()])
    items = nops(5) + [_ir.IRWait(1e-7)]
    out = o.optimize_ir(items)
    assert o.enable is True and len(out) == 3
