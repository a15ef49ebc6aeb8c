"""Branch grouping and the waveform-memory play rule."""
import numpy as np
import pytest

from velmora.orvix._ir import (IRArbWaveform, IRJumpConditional, IRMov, IRNop, IRPlayDDRImm, IRTimingPlaceholder,
                               IRWait, IRWaitTrig, IRCapture)
from velmora.orvix._rules import BranchRule, PlayDDRRule


def w():
    return IRWait(8e-9)


class TestBranchRule:
    def test_worked_example(self):
        p1, a, u1, b, p2, c, u2, d = IRNop(), w(), IRWaitTrig(), w(), IRMov(1, 2), w(), IRWaitTrig(), w()
        lst = [p1, a, u1, b, p2, c, u2, d]
        out = BranchRule().order_ins(lst)
        assert out == [p1, a, u1, p2, u2] and u1.ir_sub == [b, c] and u2.ir_sub == [d]
        assert lst == [p1, a, u1, b, p2, c, u2, d]

    @pytest.mark.parametrize("build, top, subs", [
        (lambda: [], [], []),
        (lambda: [w(), IRNop(), w()], [0, 1, 2], []),
        (lambda: [w(), IRWaitTrig()], [0, 1], [[]]),
        (lambda: [IRWaitTrig(), IRWaitTrig(), w(), w()], [0, 1], [[], [2, 3]]),
        (lambda: [IRJumpConditional(1, 2, "=="), w(), IRTimingPlaceholder(), w()], [0, 2], [[1], [3]]),
    ])
    def test_edge_cases(self, build, top, subs):
        items = build()
        out = BranchRule().order_ins(items)
        assert out == [items[i] for i in top]
        owners = [x for x in out if hasattr(x, "ir_sub")]
        assert [x.ir_sub for x in owners] == [[items[i] for i in s] for s in subs]

    def test_a_tuple_or_an_iterator_is_read(self):
        u, a = IRWaitTrig(), w()
        assert BranchRule().order_ins((u, a)) == [u] and u.ir_sub == [a]
        u2, b = IRWaitTrig(), w()
        assert BranchRule().order_ins(iter([u2, b])) == [u2] and u2.ir_sub == [b]

    def test_members_already_held_are_kept_and_the_group_is_appended(self):
        u, held, a = IRWaitTrig(), w(), w()
        u.ir_sub.append(held)
        sub = u.ir_sub
        BranchRule().order_ins([u, a])
        assert u.ir_sub is sub and sub == [held, a]

    def test_a_second_grouping_of_the_same_objects_places_each_once(self):
        u, a, b = IRWaitTrig(), w(), w()
        lst = [u, a, b]
        BranchRule().order_ins(lst)
        u.ir_sub.reverse()  # as a later stage may reorder the group in place
        BranchRule().order_ins(lst)
        assert u.ir_sub == [a, b]

    def test_an_item_that_moved_to_another_group_leaves_the_old_one(self):
        u1, u2, a = IRWaitTrig(), IRWaitTrig(), w()
        BranchRule().order_ins([u1, a, u2])
        assert u1.ir_sub == [a]
        BranchRule().order_ins([u1, u2, a])
        assert u1.ir_sub == [] and u2.ir_sub == [a]


def play():
    return IRPlayDDRImm(IRArbWaveform("w", np.zeros(16)))


def trig(source=0):
    t = IRWaitTrig()
    t.trig_source = source
    return t


class TestPlayDDRRule:
    def test_without_plays_nothing_changes(self):
        t = trig()
        t.ir_sub.append(IRNop())
        sub = t.ir_sub
        lst = [t, w()]
        rule = PlayDDRRule()
        assert rule.order_ins(lst) is lst and rule.enable is False and t.ir_sub is sub

    def test_first_play_of_a_trigger_group_is_marked_with_its_source(self):
        t, p1, p2 = trig(3), play(), play()
        t.ir_sub.extend([p1, p2])
        rule = PlayDDRRule()
        lst = [t]
        out = rule.order_ins(lst, ddr_play_bwidth=2)
        assert rule.enable is True and out == lst and out is not lst
        assert (p1.mode, p1.trig_source, p2.mode, p2.trig_source) == (1, 3, 0, 0)
        assert p1.b_width == p2.b_width == 2 and t.ir_sub == [p1, p2]

    @pytest.mark.parametrize("owner", [lambda: IRJumpConditional(1, 2, "=="), IRTimingPlaceholder])
    def test_plays_outside_trigger_groups_get_only_their_width(self, owner):
        top, o, inner = play(), owner(), play()
        o.ir_sub.append(inner)
        rule = PlayDDRRule()
        rule.order_ins([top, o], ddr_play_bwidth=4)
        assert rule.enable is True
        assert [(p.mode, p.trig_source, p.b_width) for p in (top, inner)] == [(0, 0, 4), (0, 0, 4)]

    def test_mode_keeps_its_other_bits_and_each_wait_gives_its_own_source(self):
        t1, t2, p1, p2 = trig(5), trig(7), play(), play()
        p1.mode = 2
        t1.ir_sub.append(p1)
        t2.ir_sub.append(p2)
        PlayDDRRule().order_ins([t1, t2])
        assert (p1.mode, p1.trig_source, p2.mode, p2.trig_source) == (3, 5, 1, 7)

    @pytest.mark.parametrize("key", ["wait_trig", "trig_source"])
    def test_a_keyword_the_rule_adds_for_sub_lists_is_refused_twice(self, key):
        t = trig()
        t.ir_sub.append(play())
        with pytest.raises(TypeError, match=f"multiple values for keyword argument '{key}'"):
            PlayDDRRule().order_ins([t], **{key: 1})

    def test_keywords_of_a_direct_call_mark_top_level_plays(self):
        p1, p2 = play(), play()
        PlayDDRRule().order_ins([IRCapture([1e6], 1e-6, 0, 1e-6, False, False, False, False), p1, p2],
                                wait_trig=True, trig_source=9)
        assert (p1.mode, p1.trig_source, p2.mode) == (1, 9, 0)

    def test_subclass_override_of_order_ins_takes_part_in_sub_lists(self):
        seen = []

        class Mine(PlayDDRRule):
            def order_ins(self, ir_list, **kw):
                seen.append(kw.get("wait_trig"))
                return super().order_ins(ir_list, **kw)

        t = trig(2)
        t.ir_sub.append(p := play())
        rule = Mine()
        rule.order_ins([t])
        assert seen == [None, True] and p.trig_source == 2 and rule.enable is True
