"""Unfolding a grouped list into the flat sequence the translator numbers."""
import pytest

from velmora.orvix import _ir
from velmora.orvix import _translate as tr

from tr_lists import delay, kinds, nops, owner


@pytest.mark.parametrize("items, start, count", [
    (lambda: [_ir.IRStop()] + nops(3) + [_ir.IRStop()], 0, 4),
    (lambda: [_ir.IRStop(), _ir.IRStop()], 0, 1),
    (lambda: nops(150), 0, 101),
    (lambda: nops(2), 1, 1),
    (lambda: nops(2), 5, 1),
])
def test_count_nops(items, start, count):
    assert tr.count_nops(start, items()) == count


@pytest.mark.parametrize("items, index, cycles", [
    (lambda: [_ir.IRStop(), delay(12), _ir.IRNop()], 0, 12),       # fixed: the delay after it
    (lambda: [_ir.IRStop(), _ir.IRNop(), _ir.IRNop()], 0, 3),       # fixed: its no-operations
    (lambda: [owner(), delay(7)], 0, 7),                            # owner: the delay after it
    (lambda: [owner(), _ir.IRStop()], 0, 1),
    (lambda: [_ir.IRFrame(0, 0, 0), _ir.IRNop()], 0, 2),            # pre-issued
    (lambda: [_ir.IRNop(), _ir.IRNop()], 0, 0),                     # a no-operation itself
    (lambda: [_ir.IRFrameRst(), _ir.IRNop()], 0, 2),                # overlapping
    (lambda: [_ir.IRAdd(), _ir.IRNop()], 0, 0),                      # no category of the four
])
def test_ir_calculate_time(items, index, cycles):
    assert tr.ir_calculate_time(index, items()) == cycles


@pytest.mark.parametrize("items, index", [([], 0), ([_ir.IRNop()], 0), (nops(3), 2), (nops(3), 7)])
def test_ir_calculate_time_at_the_end_is_out_of_bounds(items, index):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        tr.ir_calculate_time(index, items)


@pytest.mark.parametrize("filler, made", [
    ([], ["IRNop"]),                                             # count_nops starts at 1
    (["n"], ["IRNop"] * 2),
    (["n", "n"], ["IRNop"] * 3),
    (["d12", "n", "n", "n"], ["IRDelay"] + ["IRNop"] * 3),
    (["d4", "n", "n", "n"], ["IRNop"] * 4),
    (["n"] * 5, ["IRDelay"] + ["IRNop"] * 3),
    (["n"] * 150, ["IRDelay"] + ["IRNop"] * 3),
    (["d0"], []),
    (["d-3"], []),
])
def test_owner_filler_is_regenerated_after_it(filler, made):
    a, w, b, x = _ir.IRStop(), _ir.IRWait(1e-7), _ir.IRStop(), _ir.IRStop()
    g = owner(a, w, b, line=17)
    old = [_ir.IRNop() if f == "n" else delay(int(f[1:])) for f in filler]
    items = [g] + old + [x]
    out = tr.unfold_ir(items)
    new = out[1:1 + len(made)]
    assert out[0] is g and kinds(new) == made and out[1 + len(made):] == [a, b, x]
    assert all(f.line == 17 and f.kernel is None and f not in old for f in new)
    if made and made[0] == "IRDelay":
        expected = 101 if len(filler) == 150 else (12 if filler[0] == "d12" else 6)
        assert new[0].wait_time == expected
    assert items == [g] + old + [x] and g.ir_sub == [a, w, b]


def test_waits_and_labels_leave_and_a_wait_ends_the_skipping():
    g = owner(_ir.IRStop())
    keep = nops(2)
    label = _ir.IRPlaceholder()
    out = tr.unfold_ir([label, g, _ir.IRNop(), _ir.IRWait(1e-7)] + keep + [_ir.IRStop()])
    assert kinds(out) == ["IRWaitTrig", "IRNop", "IRNop", "IRStop", "IRNop", "IRNop", "IRStop"]
    assert out[4] is keep[0] and out[5] is keep[1]


def test_a_branch_label_hands_its_tag_on():
    jump = _ir.IRJumpConditional(0, 1, 0)
    label = _ir.IRTimingPlaceholder()
    label.tag = jump.tag
    first = _ir.IRStop()
    # a label with filler: the first filler takes its tag
    out = tr.unfold_ir([label, _ir.IRNop(), first])
    assert out[0].tag == jump.tag and isinstance(out[0], _ir.IRNop)
    # a label without filler but with members: its first member that is no wait
    label2 = _ir.IRTimingPlaceholder()
    member = _ir.IRStop()
    label2.ir_sub = [_ir.IRWait(1e-7), member]
    tr.unfold_ir([label2, delay(0), _ir.IRStop()])
    assert member.tag == label2.tag


def test_an_owner_in_the_last_place_is_out_of_bounds_and_nothing_changes():
    label = _ir.IRTimingPlaceholder()
    nxt = _ir.IRStop()
    tag = nxt.tag
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        tr.unfold_ir([label, nxt, owner()])
    assert nxt.tag == tag
