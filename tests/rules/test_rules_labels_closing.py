"""Label tags, staggered trigger times and the closing rules."""
import numpy as np
import pytest

from velmora.orvix._ir import (IRDelay, IREnvelope, IRJumpConditional, IRJumpImmNormal, IRNop, IRPlaceholder,
                               IRPlayImm, IRStop, IRTimingPlaceholder, IRTrigger, IRTriggerConfigure, IRWait,
                               IRWaitDDR, IRWaitTrig)
from velmora.orvix._rules import AddJumpRule, AutoStopRule, HalfPreTimingRule, ReTagRule, TrigWitiRule
from ir_lists import shape, nops


class TestReTagRule:
    def test_labels_take_the_tag_of_the_next_real_instruction(self):
        l1, l2, n = IRPlaceholder(), IRPlaceholder(), IRNop()
        lst = [l1, l2, n, IRNop(), IRDelay(8e-9)]
        assert ReTagRule().order_ins(lst) is lst and lst[:3] == [l1, l2, n]
        assert l1.tag == l2.tag == n.tag

    def test_a_label_with_no_real_instruction_after_it_keeps_its_tag(self):
        a, b = IRPlaceholder(), IRPlaceholder()
        tags = a.tag, b.tag
        ReTagRule().order_ins([IRNop(), a, b])
        assert (a.tag, b.tag) == tags

    def test_branch_labels_keep_their_tag_and_their_groups_are_walked(self):
        tp, inner, n, after = IRTimingPlaceholder(), IRPlaceholder(), IRNop(), IRNop()
        tp.ir_sub.extend([inner, n])
        tag = tp.tag
        sub = tp.ir_sub
        ReTagRule().order_ins([tp, after])
        assert tp.tag == tag and inner.tag == n.tag and tp.ir_sub is sub

    def test_a_label_at_the_end_of_a_group_never_looks_at_the_top_level(self):
        t, label = IRWaitTrig(), IRPlaceholder()
        t.ir_sub.append(label)
        tag = label.tag
        ReTagRule().order_ins([t, IRNop()])
        assert label.tag == tag

    def test_is_unfix_given_by_the_caller_clashes_in_a_group(self):
        t = IRWaitTrig()
        ReTagRule().order_ins([IRNop()], is_unfix=True)
        with pytest.raises(TypeError, match="multiple values for keyword argument 'is_unfix'"):
            ReTagRule().order_ins([t], is_unfix=True)


def configure():
    return IRTriggerConfigure(0, 1e-7, 1, 1e-6, 0)


class TestHalfPreTimingRule:
    @pytest.mark.parametrize("build, waits", [
        (lambda: [configure(), IRTrigger(), IRNop()], [6, 3]),
        (lambda: [IRTrigger(), IRDelay(8e-9)], [3]),
        (lambda: [IRTrigger(), IRTrigger(), IRTrigger(), IRNop()], [9, 6, 3]),
        (lambda: [IRTrigger(), IRTrigger()], [4, 4]),  # no closing item: no run
    ])
    def test_runs_in_a_group(self, build, waits):
        items = build()
        t = IRWaitTrig()
        t.ir_sub.extend(items)
        lst = [t]
        assert HalfPreTimingRule().order_ins(lst) is lst and t.ir_sub == items
        assert [x.wait_time for x in items[:len(waits)]] == waits

    def test_an_owner_inside_a_run_counts_as_a_position(self):
        cfg, t = configure(), IRWaitTrig()
        HalfPreTimingRule().order_ins([cfg, t, IRDelay(8e-9)])
        assert (cfg.wait_time, t.wait_time) == (6, 3)

    @pytest.mark.parametrize("owner", [lambda: IRJumpConditional(1, 2, "=="), IRTimingPlaceholder])
    def test_an_owner_whose_wait_time_cannot_be_set_keeps_it(self, owner):
        a, o, b = IRTrigger(), owner(), IRTrigger()
        fixed = o.wait_time
        HalfPreTimingRule().order_ins([a, o, b, IRNop()])
        assert (a.wait_time, o.wait_time, b.wait_time) == (9, fixed, 3)

    def test_wait_time_step_is_read_from_the_class(self, monkeypatch):
        from velmora.orvix._ir import HalfPreIR
        monkeypatch.setattr(HalfPreIR, "WAIT_TIME", 5)
        a = IRTrigger()
        HalfPreTimingRule().order_ins([a, IRNop()])
        assert a.wait_time == 5


class TestTrigWitiRule:
    def test_no_top_level_trigger_leaves_the_list_alone(self):
        t = IRWaitTrig()
        t.ir_sub.append(IRTrigger())
        lst = [IRNop(), t]
        assert TrigWitiRule().order_ins(lst) is lst and len(lst) == 2
        assert TrigWitiRule().order_ins([]) == []

    def test_one_wait_goes_first_with_the_first_instructions_kernel(self):
        env = IREnvelope(np.zeros(8), kernel="k")
        lst = [env, IRTrigger(), configure()]
        assert TrigWitiRule().order_ins(lst) is lst
        head = lst[0]
        assert type(head) is IRWait and head.wait_time == 64 and head.kernel == "k" and lst[1:] == [env] + lst[2:]

    def test_a_first_instruction_without_kernel_gives_none(self):
        lst = [IRTrigger()]
        TrigWitiRule().order_ins(lst)
        assert lst[0].kernel is None


def test_add_jump_rule_wraps_the_program():
    body = [IRNop(), IRStop()]
    out = AddJumpRule().order_ins(body)
    assert shape(out) == nops(3) + ["IRNop", "IRStop", "IRJumpImmNormal"] + nops(3) and body == out[3:5]
    assert out[5].target is out[0] and all(x.kernel is None for x in out[:3] + out[5:])
    assert shape(AddJumpRule().order_ins([])) == nops(3) + ["IRJumpImmNormal"] + nops(3)


def test_auto_stop_rule_appends_stop_and_nops():
    body = [IRNop()]
    out = AutoStopRule().order_ins(body)
    assert shape(out) == ["IRNop", "IRStop"] + nops(3) and body == out[:1] and out is not body
    assert shape(AutoStopRule().order_ins([])) == ["IRStop"] + nops(3)


def filler(*items):
    """Filler as the timing rule makes it: a delay of that many cycles for an int, 'n' for a no-operation."""
    return [IRDelay(x * 4e-9) if isinstance(x, int) else IRNop() for x in items]


def fixed():
    return IRWait(1e-7, kernel="k")


def tail_of(out):
    """What stands between the program head's no-operations and the jump back to it."""
    return shape(out[3:-4])


# The jump's issue cycle comes out of the filler that ends the program, in place: a delay loses the cycle, or
# no-operations leave the filler's end; the filler that stays is the very objects the timing rule made.
@pytest.mark.parametrize("make_last, tail, expected", [
    (fixed, filler("n", "n"), ["IRNop"]),
    (fixed, filler("n"), []),
    (fixed, filler(3, "n", "n", "n", "n"), ["IRDelay(2)"] + nops(4)),
    (fixed, filler(0, "n", "n", "n", "n"), ["IRDelay(0)"] + nops(3)),
    (lambda: IRPlaceholder(), filler("n", "n", "n"), nops(2)),
])
def test_add_jump_rule_takes_the_jump_out_of_the_closing_filler(make_last, tail, expected):
    last = make_last()
    body = [IRNop(kernel="k"), last] + tail
    out = AddJumpRule().order_ins(body)
    assert out[3:5] == body[:2] and tail_of(out)[2:] == expected
    assert all(x is y for x, y in zip(out[5:-4], tail))
    assert all(x.line == last.line for x in out[5:-4])
    assert len(body) == 2 + len(tail)  # the argument is left as it was


# A label whose filler the jump's cycle takes away entirely names the closing jump, so a jump to it lands.
@pytest.mark.parametrize("labels", [1, 2])
def test_a_label_whose_filler_leaves_names_the_closing_jump(labels):
    marks = [IRPlaceholder() for _ in range(labels)]
    nop = IRNop()
    body = [IRWait(1e-7, kernel="k")] + marks + [nop]
    for m in marks:
        m.tag = nop.tag
    out = AddJumpRule().order_ins(body)
    jump = out[-4]
    assert isinstance(jump, IRJumpImmNormal) and nop not in out
    assert [m.tag for m in marks] == [jump.tag] * labels


@pytest.mark.parametrize("body", [
    pytest.param(lambda: [IRWait(1e-7, kernel="k")], id="no-filler"),
    pytest.param(lambda: [IRTimingPlaceholder()] + filler("n", "n"), id="group-owner"),
    pytest.param(lambda: [IRWaitTrig()] + filler(2, "n", "n", "n"), id="trigger-wait-owner"),
    pytest.param(lambda: [IRWait(1e-7, kernel="k"), IRNop(kernel="k"), IRNop(kernel="k")], id="kernel-nops"),
    pytest.param(lambda: [IRWaitDDR()] + filler("n", "n", "n"), id="waveform-memory-tail"),
])
def test_add_jump_rule_leaves_other_endings_alone(body):
    lst = body()
    out = AddJumpRule().order_ins(lst)
    assert out[3:-4] == lst
