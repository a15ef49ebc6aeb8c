"""compile() of the package's own queues (read once into plain data, planned in C++) and the step-by-step
route through the objects (taken for users' overrides) give the same list."""
import copy
import functools
import gc
import random

import numpy as np
import pytest

from brisq_support import fill
from velmora.compiler import brisq as bq


def through_objects(ch):
    """A deep copy of the channel whose _compile is reached through the object (the step-by-step route)."""
    dup = copy.deepcopy(ch)
    dup._compile = functools.partial(type(dup)._compile, dup)
    return dup


def shape(out, kept):
    """Each record as class, attributes in order (tags the lowering made are blanked) and the list position
    its target names."""
    where = {}
    for i, r in enumerate(out):
        where.setdefault(r.tag, i)
    rows = []
    for r in out:
        attrs = dict(vars(r))
        tag = attrs.pop("tag")
        target = attrs.pop("target", None)
        rows.append((type(r).__name__, list(vars(r)), repr(sorted(attrs.items(), key=lambda kv: repr(kv[0]))),
                     tag if tag in kept else "made",
                     ("at", where[target]) if isinstance(target, str) and target in where else target))
    return rows


def same_lists(ch):
    planned = copy.deepcopy(ch).compile()
    stepwise = through_objects(ch).compile()
    kept = {r.tag for r in planned} & {r.tag for r in stepwise}
    assert shape(planned, kept) == shape(stepwise, kept)
    return planned


def random_program(seed):
    rng = random.Random(seed)
    ch = bq.InsChannel([1e8], [np.full(32, 0.25)])
    ch.ins_variable("a", 0)
    ch.loops = 0
    fill(rng, ch, ch, 0)
    return ch


@pytest.mark.parametrize("seed", range(25))
def test_random_programs(seed):
    same_lists(random_program(seed))


class TagCounting(bq.InsLoop):
    """A loop block whose tags come from its own counter."""
    count = 0

    @property
    def generate_tag(self):
        TagCounting.count += 1
        return f"t{TagCounting.count:08d}"


class MappingChannel(bq.InsChannel):
    """A channel whose variable mapping is its own method (that uses the built-in one)."""

    def _map_var(self, var):
        return bq.InsChannel._map_var(self, var)


def user_placeholders(ch):
    ch.ins_variable("a", 1)
    blk = ch.ins_if("a==1")
    blk._append_ins(bq.QInsJump("j0", "p1"))
    blk._append_ins(bq.QInsPlaceholder("p1"))     # last of the IF body: hands on to the block's own placeholder
    ch._append_ins(bq.QInsPlaceholder("p2"))
    ch._append_ins(bq.QInsJump("j1", "p2"))


def text_and_other_tags(ch):
    ch.wait().tag = 7                               # not text: resolved through the objects
    ch._append_ins(bq.QInsJump("j", ("tuple", 1)))  # a target that is not text
    ch.ins_loop(2).play_zero(1e-6)


def loops_and_branches_nested(ch):
    ch.ins_variable("a", 0)
    with ch.ins_loop(3) as lp:
        with lp.ins_loop(2) as inner:
            inner.ins_if("a==0").wait()
        lp.ins_add("a", 1)
    ch.ins_if("FREQ_1==1")                          # empty body: the key names the block's placeholder
    ch.ins_else().play_zero(4e-9)


def block_with_own_tags(ch):
    blk = TagCounting.from_channel(ch)
    blk.times = 2
    ch._append_ins(blk)
    blk.play_zero(1e-6)


def count_of_another_type(ch):
    ch.ins_loop(2).play_zero(1e-6)
    ch.ins_loop(3).times = np.int64(3)


def user_record_class(ch):
    class MyWait(bq.QInsWait):
        pass
    ch._append_ins(MyWait("w-mine"))
    ch.ins_loop(2).wait()


@pytest.mark.parametrize("build", [user_placeholders, text_and_other_tags, loops_and_branches_nested,
                                   block_with_own_tags, count_of_another_type, user_record_class])
@pytest.mark.parametrize("cls", [bq.InsChannel, MappingChannel])
def test_programs_the_plain_route_declines_or_resolves_through_the_objects(build, cls):
    ch = cls([1e8])
    build(ch)
    same_lists(ch)


def test_user_placeholders_hand_on_as_step_by_step():
    ch = bq.InsChannel()
    user_placeholders(ch)
    out = same_lists(ch)
    j0 = next(r for r in out if r.tag == "j0")
    j1 = next(r for r in out if r.tag == "j1")
    assert out[out.index(j0) + 1].tag == j0.target      # the IF block's closing placeholder's successor
    assert j1.target == "j1"                            # p2 hands on to the jump right after it


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("count", [2, 0])
def test_collector_state_restored(enabled, count):
    ch = bq.InsChannel()
    ch.ins_loop(2).play_zero(1e-6)
    ch.i_set[-1].times = count
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        if count:
            ch.compile()
        else:
            with pytest.raises(ValueError, match="at least once"):
                ch.compile()
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


def test_copies_are_new_objects_with_the_records_attributes_in_order():
    ch = bq.InsChannel()
    rec = ch.play_zero(1e-6)
    rec.note = "kept"
    ch.ins_loop(2)._append_ins(rec)
    out = ch.compile()
    copies = [r for r in out if r.tag == rec.tag]
    assert len(copies) == 2 and all(c is not rec for c in copies)
    assert all(list(vars(c).items()) == list(vars(rec).items()) for c in copies)
    copies[0].note = "changed"
    assert rec.note == "kept" and copies[1].note == "kept"


def records_with_varied_keys(ch):
    """Records of one class whose instance attributes differ in number, order and key type, in turns."""
    plain = [ch.play_zero(1e-6 * (i + 1)) for i in range(6)]
    plain[1].note = "extra"                     # one key more
    del plain[2].width                          # one key less, then given back: another order
    plain[2].width = 3e-6
    plain[3].__dict__[7] = "not text"           # a key that is not text
    plain[4].__dict__.clear()                   # no tag at all: refused the way the objects refuse it
    plain[4].tag, plain[4].width = "t4", 5e-6
    lp = ch.ins_loop(2)
    for rec in plain:
        lp._append_ins(rec)                     # copied once more, after the others of its class


@pytest.mark.parametrize("cls", [bq.InsChannel, MappingChannel])
def test_records_whose_attributes_differ_are_copied_as_they_are(cls):
    ch = cls()
    records_with_varied_keys(ch)
    out = same_lists(ch)
    sources = {r.tag: r for r in ch.i_set if not isinstance(r, bq.InstructionQ)}
    copies = [r for r in out if r.tag in sources]
    assert len(copies) == 2 * len(sources)
    for c in copies:
        assert list(vars(c).items()) == list(vars(sources[c.tag]).items())


class HeldTexts(bq.InsChannel):
    """A channel whose programs place commands where the resolution reads their tags."""


@pytest.mark.parametrize("build", [
    # a placeholder's successor in the middle of a queue, a jump naming the placeholder
    lambda ch: (ch.play_zero(1e-6), ch._append_ins(bq.QInsPlaceholder("p")), ch.play_zero(2e-6),
                ch._append_ins(bq.QInsJump("j", "p"))),
    # a jump naming a command in the middle of a queue by its text
    lambda ch: (ch.play_zero(1e-6), ch.play_zero(2e-6), ch._append_ins(bq.QInsJump("j", ch.i_set[1].tag))),
    # blocks whose first commands and successors are copies
    lambda ch: (ch.ins_variable("a", 0), ch.ins_if("a==0").play_zero(1e-6), ch.play_zero(2e-6),
                ch.ins_loop(2).play_zero(3e-6), ch.play_zero(4e-6)),
    # a placeholder's successor whose tag is another placeholder's: the hand-offs chain
    lambda ch: (ch._append_ins(bq.QInsJump("j", "p1")), ch._append_ins(bq.QInsPlaceholder("p1")),
                ch._append_ins(bq.QInsWait("p2")), ch.play_zero(1e-6), ch._append_ins(bq.QInsPlaceholder("p2")),
                ch.play_zero(2e-6)),
    # two commands sharing a tag text, one of them a jump's target
    lambda ch: (ch._append_ins(bq.QInsWait("same")), ch.play_zero(1e-6),
                ch._append_ins(bq.QInsPlayZero("same", 2e-6)), ch._append_ins(bq.QInsJump("j", "same"))),
])
def test_targets_name_the_commands_the_step_by_step_route_names(build):
    ch = HeldTexts()
    build(ch)
    out = same_lists(ch)
    tags = {r.tag for r in out}
    assert all(r.target in tags for r in out if getattr(r, "target", None) is not None)
