"""The pass access interface as a C++ pass sees IR objects: kinds, categories, exactness, typed reads,
members, texts and new objects."""
import copy
import fractions

import numpy as np
import pytest

from velmora.orvix import _ir

PRE, UNFIX, FIX, LOADDDR, OVERLAP, HALFPRE, FAKE, SIM, RECON, JUMPIMM = (1 << i for i in range(10))
IR = 1 << 30


class NopSub(_ir.IRNop):
    pass


class LineProperty(_ir.IRNop):
    line = property(lambda self: 42, lambda self, value: None)


@pytest.mark.parametrize("make, expected", [
    (lambda: _ir.IRNop(), ("IRNop", IR | PRE, True)),
    (lambda: _ir.IRPlayDDRImm(_ir.IRArbWaveform("w", np.zeros(64))), ("IRPlayDDRImm", IR | FIX | LOADDDR | SIM, True)),
    (lambda: _ir.IRTrigger(1, 2), ("IRTrigger", IR | HALFPRE | OVERLAP | SIM, True)),
    (lambda: _ir.IRTimingPlaceholder(), ("IRTimingPlaceholder", IR | UNFIX | FAKE, True)),
    (lambda: _ir.FixIR(), ("FixIR", IR | FIX, True)),
    (lambda: NopSub(), ("IRNop", IR | PRE, False)),
    (lambda: 5, ("", 0, False)),
    (lambda: None, ("", 0, False)),
])
def test_kind_categories_and_exactness(hooks, make, expected):
    assert hooks.view_probe(make()) == expected


def test_a_class_patched_at_run_time_is_not_exact(hooks, monkeypatch):
    nop = _ir.IRNop()
    assert hooks.view_probe(nop)[2] is True
    monkeypatch.setattr(_ir.IRNop, "wait_time", property(lambda self: 9))
    assert hooks.view_probe(nop)[2] is False
    assert hooks.view_member_int(nop, "wait_time") == ("ok", 9)
    monkeypatch.undo()
    assert hooks.view_probe(nop)[2] is True
    monkeypatch.setattr(_ir.IRNop, "__str__", lambda self: "patched")
    assert hooks.view_probe(nop)[2] is False


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class BadIndex:
    def __index__(self):
        raise ValueError("no index today")


@pytest.mark.parametrize("value, expected", [
    (7, ("ok", 7)),
    (-2**63, ("ok", -2**63)),
    (2**63, ("out_of_range", None)),
    (-2**70, ("out_of_range", None)),
    (True, ("ok", 1)),
    (np.int64(12), ("ok", 12)),
    (Index(5), ("ok", 5)),
    (1.5, ("not_int", None)),
    ("3", ("not_int", None)),
    (None, ("not_int", None)),
])
def test_int_reads(hooks, value, expected):
    nop = _ir.IRNop()
    nop.line = value
    assert hooks.view_read_int(nop, "line") == expected


@pytest.mark.parametrize("value, expected", [
    (7, ("ok", 7.0)),
    (2.5e-9, ("ok", 2.5e-9)),
    (np.float32(0.5), ("ok", 0.5)),
    (fractions.Fraction(1, 4), ("ok", 0.25)),
    (10**400, ("out_of_range", None)),
    ("1.0", ("not_number", None)),
    (None, ("not_number", None)),
])
def test_double_reads(hooks, value, expected):
    nop = _ir.IRNop()
    nop.width = value
    assert hooks.view_read_double(nop, "width") == expected


def test_reads_of_missing_fields_and_errors_of_user_conversions(hooks):
    nop = _ir.IRNop()
    assert hooks.view_read_int(nop, "no_such_field") == ("missing", None)
    assert hooks.view_read_text(nop, "line") == ("not_text", None)
    assert hooks.view_read_text(nop, "tag") == ("ok", nop.tag)
    nop.line = BadIndex()
    with pytest.raises(ValueError, match="no index today"):
        hooks.view_read_int(nop, "line")


def test_a_subclass_property_is_read_through_the_object(hooks):
    o = LineProperty()
    assert hooks.view_read_int(o, "line") == ("ok", 42)
    assert hooks.view_read_int(_ir.IRNop(), "line") == ("ok", 0)


def test_writes_go_to_the_object(hooks):
    nop = _ir.IRNop()
    hooks.view_set_int(nop, "real_wait_time", -3)
    assert nop.real_wait_time == -3
    o = LineProperty()
    hooks.view_set_int(o, "line", 1)  # through the subclass's setter, which ignores it
    assert o.line == 42 and "line" not in vars(o)


class SlowDelay(_ir.IRDelay):
    @property
    def wait_time(self):
        return 3.0


@pytest.mark.parametrize("obj, member, expected", [
    (_ir.IRDelay(8e-9), "wait_time", ("ok", 2)),
    (_ir.IRDelay(8e-9), "overhead", ("ok", 2)),
    (SlowDelay(8e-9), "wait_time", ("not_int", None)),
    (_ir.IRWait(2.56e-7), "duration", ("ok", 2048)),  # samples at 8e9 per second
])
def test_members(hooks, obj, member, expected):
    assert hooks.view_member_int(obj, member) == expected


def test_texts_as_str_gives_them(hooks):
    class Own(_ir.IRNop):
        def _pack_cmd(self):
            return "own"

    class Str(_ir.IRNop):
        def __str__(self):
            return "by str"

    for o in [_ir.IRNop(), _ir.IRDelay(4e-8), Own(), Str(), _ir.IRFrame(1e6, 0.5, 3)]:
        assert hooks.view_text(o) == str(o)

    class NotText(_ir.IRNop):
        def __str__(self):
            return 5

    with pytest.raises(TypeError, match="non-string"):
        hooks.view_text(NotText())


@pytest.mark.parametrize("kind, cls, text", [
    ("IRNop", _ir.IRNop, "nop"),
    ("IRStop", _ir.IRStop, "stop"),
    ("IRWaitDDR", _ir.IRWaitDDR, "wnt"),
    ("IRPlaceholder", _ir.IRPlaceholder, " "),
])
def test_new_objects_are_as_the_classes_make_them(hooks, kind, cls, text):
    made, plain = hooks.view_make(kind, line=7), cls()
    assert type(made) is cls and str(made) == text
    assert made.line == 7 and made.kernel is None
    assert made.tag != plain.tag and len(made.tag) == 10
    plain.line, plain.tag = 7, made.tag
    assert vars(made) == vars(plain)
    assert hooks.view_make(kind).line == 0


@pytest.mark.parametrize("cycles", [0, 1, 5, 6, 1000, 2**40])
def test_delays_last_their_cycles(hooks, cycles):
    d = hooks.view_make_delay(cycles, line=3)
    assert type(d) is _ir.IRDelay and d.wait_time == cycles and str(d) == f"witi {cycles}"
    assert d.width == cycles * 4e-9 and d.line == 3


def test_jumps_and_copies(hooks):
    head = _ir.IRNop()
    j = hooks.view_make_jump(head, line=2)
    assert type(j) is _ir.IRJumpImmNormal and j.target is head and j.line == 2 and str(j) == "jali $0"
    owner = _ir.IRWaitTrig()
    owner.ir_sub.append(_ir.IRNop())
    c = hooks.view_copy(owner)
    assert type(c) is _ir.IRWaitTrig and c is not owner and vars(c) == vars(owner)
    assert c.ir_sub is owner.ir_sub  # shallow, as copy.copy

    class Custom(_ir.IRNop):
        def __copy__(self):
            return "custom"

    assert hooks.view_copy(Custom()) == copy.copy(Custom())


def test_new_objects_of_a_class_patched_at_run_time_go_through_the_class(hooks, monkeypatch):
    seen = []
    original = _ir.IRNop.__init__

    def init(self, *args, **kwargs):
        seen.append(kwargs)
        original(self, *args, **kwargs)

    monkeypatch.setattr(_ir.IRNop, "__init__", init)
    nop = hooks.view_make("IRNop", line=4)
    assert seen == [{}] and nop.line == 4


def test_unknown_kind(hooks):
    with pytest.raises(ValueError):
        hooks.view_make("IRNothing")
