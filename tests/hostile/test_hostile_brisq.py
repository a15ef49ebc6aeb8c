"""The instruction-queue builder against user code that runs inside its look-ups, conversions and calls."""
import copy
import copyreg
import io
import sys

import numpy as np
import pytest

from doubles import RaisingTruth, TruthError
from velmora.compiler import brisq as bq


class Shrinking(bq.InsLoop):
    """A block whose lowering empties the program that holds it."""

    def _compile(self):
        self.channel.i_set.clear()
        return [bq.QInsWait("from-shrinking")]


def test_program_emptied_while_it_is_flattened():
    ch = bq.InsChannel()
    ch.wait()
    blk = Shrinking.from_channel(ch)
    ch._append_ins(blk)
    ch.play_zero(1e-6)
    ch.play_zero(2e-6)
    out = ch._compile()
    assert [type(r).__name__ for r in out] == ["QInsWait", "QInsWait", "QInsPlayZero", "QInsPlayZero"]
    assert ch.i_set == []


class Growing(bq.InsLoop):
    def _compile(self):
        self.channel.i_set.extend(bq.QInsWait(str(i)) for i in range(1000))
        return []


def test_program_grown_while_it_is_flattened():
    ch = bq.InsChannel()
    ch._append_ins(Growing.from_channel(ch))
    assert ch._compile() == []
    assert ch.length == 1001


class EvilKey:
    """A table key whose comparison raises."""

    def __lt__(self, other):
        raise ArithmeticError("no order")

    def __gt__(self, other):
        raise ArithmeticError("no order")

    __hash__ = object.__hash__


def test_frame_table_with_unorderable_keys():
    ch = bq.InsChannel([1e8])
    ch.f_set[EvilKey()] = ch.f_set[0]
    with pytest.raises(ArithmeticError):
        ch.compile()
    assert ch.length == 0


class MutatingTable(dict):
    """A frame table that drops its entries while compile reads them."""

    def __getitem__(self, key):
        value = dict.__getitem__(self, key)
        self.clear()
        return value


def test_frame_table_that_empties_itself():
    ch = bq.InsChannel()
    ch.f_set = MutatingTable()
    for i in range(3):
        dict.__setitem__(ch.f_set, i, bq.Frame(ch, i, 1e8))
    with pytest.raises(KeyError):
        ch.compile()


class LyingTarget:
    """A jump target that compares equal to the first placeholder and changes the program meanwhile."""

    def __init__(self, work):
        self.work = work

    def __eq__(self, other):
        self.work.clear()
        return True

    __hash__ = None


def test_target_comparison_that_runs_user_code():
    q = bq.InstructionQ()
    q._append_ins(bq.QInsJump("j", LyingTarget(q.i_set)))
    q._append_ins(bq.QInsPlaceholder("p"))
    q._append_ins(bq.QInsWait("w"))
    out = q.compile()
    assert out[0].target == "w" and [r.tag for r in out[:2]] == ["j", "w"]


class OddTags(bq.InstructionQ):
    """Tags that are no strings: numbers compared with ==."""

    n = 0

    @property
    def generate_tag(self):
        OddTags.n += 1
        return OddTags.n


def test_tags_that_are_not_text():
    q = OddTags()
    lp_parent = bq.InsChannel()
    blk = lp_parent.ins_loop(2)
    q._append_ins(blk)
    q.wait()
    out = q.compile()
    exit_jump = next(r for r in out if type(r) is bq.QInsJumpWithReg)
    assert out[out.index(exit_jump) + 4].tag == exit_jump.target


def test_placeholder_ending_the_list_is_refused():
    class EndPlaceholder(bq.QInsPlaceholder, bq.QInsEnd):
        pass
    q = bq.InstructionQ()
    q._append_ins(EndPlaceholder("x"))
    with pytest.raises(RuntimeError, match="stands for no command"):
        q.compile()


class Raising:
    def __float__(self):
        raise ZeroDivisionError("float")

    def __index__(self):
        raise ZeroDivisionError("index")


@pytest.mark.parametrize("call", [
    lambda ch: ch.evlp_gaussian(Raising()),
    lambda ch: ch.evlp_gaussian(1e-7, Raising()),
    lambda ch: ch.ins_variable("a", Raising()),
    lambda ch: ch.ins_frame(Raising()),
    lambda ch: bq.Frame(ch, Raising(), 1.0),
])
def test_conversions_that_raise_leave_the_channel_unchanged(call):
    ch = bq.InsChannel()
    with pytest.raises(ZeroDivisionError):
        call(ch)
    assert ch.i_set == [] and ch.f_set == {} and ch.e_set == {} and ch.symbol_set == {}


def test_loop_count_that_cannot_be_compared():
    ch = bq.InsChannel()
    with pytest.raises(TypeError):
        ch.ins_loop(Raising())
    with pytest.raises(TypeError):
        ch.ins_loop(1j)
    assert ch.i_set == []


class ShadyTable(dict):
    def __contains__(self, key):
        raise LookupError("contains")


def test_variable_table_that_raises():
    ch = bq.InsChannel()
    ch.symbol_set = ShadyTable()
    with pytest.raises(LookupError):
        ch.ins_variable("a", 1)
    with pytest.raises(LookupError):
        ch.ins_if("a==1")
    assert ch.i_set == [] and ch.if_stack == []


def test_replaced_program_and_counter_fields():
    ch = bq.InsChannel()
    ch.i_set = (bq.QInsWait("a"),)
    with pytest.raises(AttributeError):
        ch.wait()
    ch.i_set = []
    ch.symbol_idx = "x"
    with pytest.raises(TypeError):
        ch.ins_variable("a", 1)


def test_judgement_table_of_a_subclass():
    class Odd(bq.InsIF):
        ch_judge_name = {"BIT": (4, 2), "BAD": (1,), "STR": (1, "x")}
    ch = bq.InsChannel()
    assert Odd.from_channel(ch).__class__ is Odd
    blk = Odd.from_channel(ch)
    blk.formula = "BIT==1"
    assert (blk.key_ins.value, blk.key_ins.mask) == (4, 4)
    with pytest.raises(ValueError, match="pair"):
        blk.formula = "BAD==1"
    with pytest.raises(TypeError):
        blk.formula = "STR==1"


class Liar:
    """Claims to be a Signal through __class__."""

    @property
    def __class__(self):
        return bq.Signal

    frame = envelope = None


def test_objects_that_lie_about_their_class():
    ch = bq.InsChannel([1e8], [np.zeros(32)])
    with pytest.raises(AttributeError):
        ch.play_wave(Liar())
    f = ch.f_set[0]
    with pytest.raises(AttributeError):
        f * Liar()
    assert ch.i_set == []


def test_stdout_that_fails_or_is_missing(monkeypatch):
    class Broken(io.StringIO):
        def write(self, s):
            raise OSError("disk full")
    monkeypatch.setattr(sys, "stdout", Broken())
    with pytest.raises(OSError):
        bq.InstructionQ().lookup()
    monkeypatch.setattr(sys, "stdout", None)
    bq.InstructionQ().lookup()


def test_record_text_that_raises():
    class Loud(bq.QInsWait):
        def __repr__(self):
            raise RuntimeError("no text")
    q = bq.InstructionQ()
    q._append_ins(Loud("x"))
    with pytest.raises(RuntimeError, match="no text"):
        q.lookup()


def test_copying_changed_on_the_class_after_load(monkeypatch):
    calls = []
    monkeypatch.setattr(bq.QInsWait, "__copy__", lambda self: calls.append(self) or bq.QInsWait("copied"),
                        raising=False)
    q = bq.InstructionQ()
    q.wait()
    q.wait()
    out = q.compile()
    assert len(calls) == 2 and out[0].tag == "copied"


def test_copy_reducer_registered_for_a_record_class(monkeypatch):
    seen = []

    def reducer(rec):
        seen.append(rec.tag)
        return bq.QInsMov, (rec.tag, rec.reg, 99, rec.type)
    monkeypatch.setitem(copyreg.dispatch_table, bq.QInsMov, reducer)
    q = bq.InstructionQ()
    q.ins_variable("a", 1)
    out = q.compile()
    assert out[0].value == 99 and seen == [out[0].tag]


def test_generate_tag_replaced_on_the_mixin(monkeypatch):
    monkeypatch.setattr(bq.GenTagMixin, "generate_tag", property(lambda self: "fixed00000"))
    q = bq.InstructionQ()
    assert q.wait().tag == "fixed00000"
    assert bq.InsChannel([1e8]).f_set[0].tag == "fixed00000"


def test_from_channel_whose_class_makes_no_block():
    class Odd(bq.InsLoop):
        def __new__(cls):
            return 42
    with pytest.raises(AttributeError):
        Odd.from_channel(bq.InsChannel())


def test_deep_copy_of_a_channel_mid_program():
    ch = bq.InsChannel([1e8])
    ch.ins_variable("a", 1)
    with ch.ins_loop(2) as lp:
        lp.ins_if("a==1").wait()
        dup = copy.deepcopy(ch)
    assert dup.looping is True and ch.looping is False
    assert len(dup.compile()) == len(ch.compile())


def test_record_construction_changed_on_the_class_after_load(monkeypatch):
    made = []
    original = bq.QInsWait.__init__

    def init(self, *args, **kwargs):
        made.append(kwargs)
        original(self, *args, **kwargs)
    monkeypatch.setattr(bq.QInsWait, "__init__", init)
    q = bq.InstructionQ()
    q.end()
    assert len(made) == 1 and list(made[0]) == ["tag"]


def test_post_init_replaced_on_a_record_class(monkeypatch):
    calls = []
    monkeypatch.setattr(bq.QInsJump, "__post_init__", lambda self: calls.append(self.tag))
    blk = bq.InsChannel().ins_if("FREQ_0==1")
    low = blk._compile()
    jump = next(r for r in low if type(r) is bq.QInsJump)
    assert calls == [jump.tag] and not hasattr(jump, "ins_idx")


def test_field_turned_into_a_property_on_a_record_class(monkeypatch):
    seen = []
    monkeypatch.setattr(bq.QInsPlayZero, "width", property(lambda self: 1, lambda self, v: seen.append(v)),
                        raising=False)
    rec = bq.InstructionQ().play_zero(5e-6)
    assert seen == [5e-6] and rec.width == 1


def test_placeholder_with_an_empty_tag_touches_no_record_without_a_target():
    q = bq.InstructionQ()
    q._append_ins(bq.QInsJump("j", ""))
    q._append_ins(bq.QInsPlaceholder(""))
    q._append_ins(bq.QInsWait("w"))
    out = q.compile()
    assert out[0].target == "w"
    assert all(not hasattr(r, "target") for r in out[1:])


@pytest.mark.parametrize("name", ["evlp_gaussian", "evlp_cospulse", "evlp_square"])
def test_waveform_flag_read_at_call_time(monkeypatch, name):
    """The package flag is read from the module at every call: a flag whose truth test raises propagates,
    a removed flag means no package."""
    ch = bq.InsChannel()
    monkeypatch.setattr(bq, "HAS_WAVEFORM", RaisingTruth())
    with pytest.raises(TruthError):
        getattr(ch, name)(40e-9)
    monkeypatch.delattr(bq, "HAS_WAVEFORM")
    if name == "evlp_gaussian":
        assert ch.evlp_gaussian(4e-9).content.shape == (33,)
    else:
        with pytest.raises(RuntimeError, match="waveforms library"):
            getattr(ch, name)(40e-9)
    assert list(ch.e_set) == ([0] if name == "evlp_gaussian" else [])


class KeyThatActs:
    """An instance-dict key that looks like "target" to the hash and runs `act` when compared."""

    def __init__(self, act):
        self.act = act

    def __hash__(self):
        return hash("target")

    def __eq__(self, other):
        self.act()
        return False


def test_record_class_changed_while_its_records_are_copied(monkeypatch):
    ch = bq.InsChannel()
    before = [ch.play_zero(1e-6), ch.play_zero(2e-6)]
    acting = ch.play_zero(3e-6)
    after = [ch.play_zero(4e-6), ch.play_zero(5e-6)]

    def make_width_read_only():
        monkeypatch.setattr(bq.QInsPlayZero, "width", property(lambda self: self.__dict__["width"]), raising=False)
    acting.__dict__[KeyThatActs(make_width_read_only)] = 0
    out = ch.compile()
    copies = {r.tag: r for r in out if type(r) is bq.QInsPlayZero}
    for src in before + after:
        assert copies[src.tag] is not src and vars(copies[src.tag])["width"] == vars(src)["width"]


@pytest.mark.parametrize("change", [list.clear, lambda items: items.extend(bq.QInsWait(str(i)) for i in range(100)),
                                    lambda items: items.__setitem__(slice(None), items[:2])])
def test_program_changed_while_it_is_read(change):
    ch = bq.InsChannel()
    for i in range(6):
        ch.play_zero(1e-6 * (i + 1))
    ch.i_set[2].__dict__[KeyThatActs(lambda: change(ch.i_set))] = 0
    with ch.ins_loop(2) as lp:
        lp.play_zero(1e-6)
        lp.i_set[0].__dict__[KeyThatActs(lambda: change(lp.i_set))] = 0
        lp.play_zero(2e-6)
    out = ch.compile()
    assert isinstance(out, list) and all(isinstance(r, bq.KVXCommand) for r in out)
    assert type(out[-1]) is bq.QInsEnd
