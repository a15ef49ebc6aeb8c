"""Queue compilation: definitions first, copies of the program, closing wait and end, placeholders resolved."""
import copy
import random

import numpy as np
import pytest

from brisq_support import fill, kinds, literal_resolve
from velmora.compiler import brisq as bq


def test_definitions_in_index_order_then_program_then_closing():
    ch = bq.InsChannel()
    f2 = ch.ins_frame(2e8, 2)
    f0 = ch.ins_frame(1e8, 0)
    e0 = ch.ins_envelope(np.zeros(32), 0)
    play = ch.play_wave(f0 * e0)
    out = ch.compile()
    assert kinds(out) == ["QInsFrame", "QInsFrame", "QInsEnvelop", "QInsPlayWave", "QInsWait", "QInsEnd"]
    assert out[0] is f0.format() and out[1] is f2.format() and out[2] is e0.format()
    assert out[3] == play and out[3] is not play
    assert kinds(ch.i_set) == ["QInsPlayWave", "QInsWait", "QInsEnd"]
    assert out[4] is ch.i_set[1] and out[5] is ch.i_set[2]
    assert type(out) is list


@pytest.mark.parametrize("program,added,queue_tail", [
    ([], ["QInsWait", "QInsEnd"], ["QInsWait", "QInsEnd"]),
    (["wait"], ["QInsEnd"], ["QInsWait", "QInsEnd"]),
    (["end"], [], ["QInsWait", "QInsEnd"]),
    (["end", "wait_for_trigger"], ["QInsWait", "QInsEnd"], ["QInsWaitTrig", "QInsWait", "QInsEnd"]),
])
def test_closing_records(program, added, queue_tail):
    q = bq.InstructionQ()
    for c in program:
        getattr(q, c)()
    before = len(q.i_set)
    out = q.compile()
    assert kinds(out)[before:] == added
    assert kinds(q.i_set)[-len(queue_tail):] == queue_tail


def test_frames_only_and_second_compile():
    ch = bq.InsChannel([1e8, 2e8])
    first = ch.compile()
    assert kinds(first) == ["QInsFrame", "QInsFrame", "QInsWait", "QInsEnd"]
    second = ch.compile()
    assert [r.tag for r in second] == [r.tag for r in first]
    assert second[2] is not first[2] and second[2] == first[2]
    assert ch.length == 2


def test_copies_share_values_and_leave_the_queue_alone():
    ch = bq.InsChannel()
    arr = np.zeros(3)
    rec = ch.play_zero(arr)
    rec.extra = "kept"
    out = ch.compile()
    assert out[0] is not rec and out[0].width is arr and out[0].extra == "kept"
    out[0].width = 5
    assert rec.width is arr


def test_loop_last_gives_one_more_wait_on_the_second_compile():
    ch = bq.InsChannel()
    ch.ins_loop(2).wait()
    first, second = ch.compile(), ch.compile()
    assert kinds(first)[-3:] == ["QInsWait", "QInsWait", "QInsEnd"]
    assert kinds(ch.i_set) == ["InsLoop", "QInsWait", "QInsEnd"]
    assert len(second) == len(first) + 1


def test_placeholder_at_the_end_resolves_to_the_closing_wait():
    ch = bq.InsChannel()
    ch.ins_variable("a", 1)
    blk = ch.ins_if("a==1")
    out = ch.compile()
    assert not any(isinstance(r, bq.QInsPlaceholder) for r in out)
    tags = [r.tag for r in out]
    closing_wait = ch.i_set[-2]
    assert blk.key_ins.target == closing_wait.tag
    jump = next(r for r in out if type(r) is bq.QInsJump)
    assert jump.target == closing_wait.tag and closing_wait.tag in tags


def test_adjacent_placeholders_hand_on_to_the_first_real_record():
    ch = bq.InsChannel()
    ch.ins_variable("a", 1)
    outer = ch.ins_if("a==1")
    outer.wait()
    inner = outer.ins_if("a==1")
    inner.wait()
    after = ch.play_zero(1e-6)
    out = ch.compile()
    landing = next(r for r in out if r.tag == after.tag)
    jumps = [r for r in out if type(r) is bq.QInsJump]
    assert len(jumps) == 2 and all(j.target == landing.tag for j in jumps)


def test_loop_exit_jump_moves_back_jump_stays():
    ch = bq.InsChannel()
    lp = ch.ins_loop(3)
    body = lp.play_zero(1e-6)
    nxt = ch.play_zero(2e-6)
    out = ch.compile()
    exit_jump = next(r for r in out if type(r) is bq.QInsJumpWithReg)
    back = next(r for r in out if type(r) is bq.QInsJump)
    i = out.index(exit_jump)
    # exit jump -> the first wait after the placeholder
    after_p = out[i + 4]
    assert kinds(out[i + 1:i + 5]) == ["QInsWait", "QInsWait", "QInsJump", "QInsWait"]
    assert exit_jump.target == after_p.tag
    assert back.target == body.tag
    assert out[-3].tag == nxt.tag


@pytest.mark.parametrize("seed", range(40))
def test_resolution_matches_the_step_by_step_description(seed, monkeypatch):
    rng = random.Random(seed)
    ch = bq.InsChannel()
    ch.ins_variable("a", 0)
    ch.loops = 0
    fill(rng, ch, ch, 0)
    # the working list compile resolves, captured on its way in
    captured = {}
    real = bq.InsChannel._compile

    class Spy(bq.InsChannel):
        def _compile(self):
            out = real(self)
            captured["work"] = out
            return out
    ch.__class__ = Spy
    out = ch.compile()
    ch.__class__ = bq.InsChannel
    # replay the closing records and resolve the same working list literally
    work = copy.deepcopy(captured["work"])
    snapshot_targets = [(r.tag, getattr(r, "target", None)) for r in work]
    assert all(t is None or isinstance(t, str) for _, t in snapshot_targets)
    tail = ch.i_set[len(ch.i_set) - (len(out) - len([r for r in work if not isinstance(r, bq.QInsPlaceholder)])):]
    expected = literal_resolve(work + list(tail))
    assert [(r.tag, getattr(r, "target", None)) for r in out] == \
        [(r.tag, getattr(r, "target", None)) for r in expected]


class MyWait(bq.QInsWait):
    pass


class MyJump(bq.QInsJump):
    @property
    def doubled(self):
        return self.target * 2


def test_users_record_subclasses_copy_and_resolve_like_the_own_classes():
    def build(wait_cls, jump_cls):
        ch = bq.InsChannel()
        p = bq.QInsPlaceholder("p0")
        ch._append_ins(jump_cls("j0", "p0"))
        ch._append_ins(p)
        ch._append_ins(wait_cls("w0"))
        ch._append_ins(bq.QInsEnd("e0"))
        return ch.compile()
    plain = build(bq.QInsWait, bq.QInsJump)
    mine = build(MyWait, MyJump)
    assert [(r.tag, getattr(r, "target", None)) for r in plain] == \
        [(r.tag, getattr(r, "target", None)) for r in mine] == [("j0", "w0"), ("w0", None), ("e0", None)]
    assert kinds(mine) == ["MyJump", "MyWait", "QInsEnd"]


class CopyCounting(bq.QInsWait):
    copies = 0

    def __copy__(self):
        CopyCounting.copies += 1
        return CopyCounting(self.tag)


def test_copy_protocol_of_a_subclass_takes_part():
    q = bq.InstructionQ()
    q._append_ins(CopyCounting("c"))
    q.compile()
    assert CopyCounting.copies == 1


def test_user_placeholders_and_non_text_targets():
    q = bq.InstructionQ()

    class Key:
        def __eq__(self, other):
            return other == "p1"
        __hash__ = None
    odd = bq.QInsJump("j", Key())
    q._append_ins(odd)
    q._append_ins(bq.QInsPlaceholder("p1"))
    q._append_ins(bq.QInsPlaceholder("p2"))
    q._append_ins(bq.QInsWait("w"))
    q._append_ins(bq.QInsJump("k", "p2"))
    out = q.compile()
    assert [r.tag for r in out[:3]] == ["j", "w", "k"] and kinds(out[3:]) == ["QInsWait", "QInsEnd"]
    assert out[0].target == "w" and out[2].target == "w"


def test_nested_queue_errors_pass_through_and_append_nothing():
    ch = bq.InsChannel()
    lp = ch.ins_loop(2)
    lp.times = 0
    with pytest.raises(ValueError):
        ch.compile()
    assert ch.length == 1


def test_records_made_by_the_builder_are_complete_records():
    """The builder's records carry everything a record made by calling its class carries."""
    ch = bq.InsChannel([1e8], [np.zeros(32)])
    f, e = ch.f_set[0], ch.e_set[0]
    ch.ins_variable("a", 1)
    ch.ins_if("a==1").play_wave(f * e)
    ch.ins_loop(2).ins_reset_frame("all", f)
    ch.capture(1e-6)
    for rec in ch.compile():
        names = [fl for fl in rec.__dataclass_fields__]
        made = type(rec)(**{n: getattr(rec, n) for n in names})
        assert all(getattr(made, n) is getattr(rec, n) for n in names)
        assert vars(made).keys() == vars(rec).keys(), type(rec).__name__
        for key, value in vars(made).items():
            if key not in names and key != "target":
                assert getattr(rec, key) == value
