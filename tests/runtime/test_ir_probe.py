"""IR objects as a C++ pass reads them through the runtime: kinds, categories and exactness from the type cache,
fields by the one read rule, timing members by dispatch, and new objects from the factory."""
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
    assert hooks.ir_probe(make()) == expected


def test_a_class_patched_at_run_time_is_not_exact(hooks, monkeypatch):
    nop = _ir.IRNop()
    assert hooks.ir_probe(nop)[2] is True
    monkeypatch.setattr(_ir.IRNop, "wait_time", property(lambda self: 9))
    assert hooks.ir_probe(nop)[2] is False
    assert hooks.member(nop, "wait_time") == 9
    monkeypatch.undo()
    assert hooks.ir_probe(nop)[2] is True
    monkeypatch.setattr(_ir.IRNop, "__str__", lambda self: "patched")
    assert hooks.ir_probe(nop)[2] is False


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
    (2**70, ("ok", 2**70)),
    (True, ("ok", 1)),
    (np.int64(12), ("ok", 12)),
    (Index(5), ("ok", 5)),
], ids=["int", "big int", "bool", "numpy int", "__index__"])
def test_int_reads(hooks, value, expected):
    nop = _ir.IRNop()
    nop.line = value
    assert hooks.read_int_field(nop, "line") == expected


@pytest.mark.parametrize("value, expected", [
    (7, ("ok", 7.0)),
    (2.5e-9, ("ok", 2.5e-9)),
    (np.float32(0.5), ("ok", 0.5)),
    (fractions.Fraction(1, 4), ("ok", 0.25)),
], ids=["int", "float", "numpy float", "Fraction"])
def test_double_reads(hooks, value, expected):
    nop = _ir.IRNop()
    nop.width = value
    assert hooks.read_float_field(nop, "width") == expected


def test_reads_of_missing_fields_and_errors_of_user_conversions(hooks):
    nop = _ir.IRNop()
    assert hooks.read_int_field(nop, "no_such_field") == ("missing", None)
    nop.line = BadIndex()
    with pytest.raises(ValueError, match="no index today"):
        hooks.read_int_field(nop, "line")


def test_a_subclass_property_is_read_through_the_object(hooks):
    o = LineProperty()
    assert hooks.read_int_field(o, "line") == ("ok", 42)
    assert hooks.read_int_field(_ir.IRNop(), "line") == ("ok", 0)


class SlowDelay(_ir.IRDelay):
    @property
    def wait_time(self):
        return 3.0


@pytest.mark.parametrize("obj, member, expected", [
    (_ir.IRDelay(8e-9), "wait_time", 2),
    (_ir.IRDelay(8e-9), "overhead", 2),
    (SlowDelay(8e-9), "wait_time", 3.0),
    (_ir.IRWait(2.56e-7), "duration", 2048),  # samples at 8e9 per second
], ids=["delay wait_time", "delay overhead", "subclass property", "wait duration"])
def test_members(hooks, obj, member, expected):
    got = hooks.member(obj, member)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("kind, cls, text", [
    ("IRNop", _ir.IRNop, "nop"),
    ("IRStop", _ir.IRStop, "stop"),
    ("IRWaitDDR", _ir.IRWaitDDR, "wnt"),
    ("IRPlaceholder", _ir.IRPlaceholder, " "),
])
def test_new_objects_are_as_the_classes_make_them(hooks, kind, cls, text):
    made, plain = hooks.make_ir(kind, line=7), cls()
    assert type(made) is cls and str(made) == text
    assert made.line == 7 and made.kernel is None
    assert made.tag != plain.tag and len(made.tag) == 10
    plain.line, plain.tag = 7, made.tag
    assert vars(made) == vars(plain)
    assert hooks.make_ir(kind).line == 0


@pytest.mark.parametrize("cycles", [0, 1, 5, 6, 1000, 2**40])
def test_delays_last_their_cycles(hooks, cycles):
    d = hooks.make_delay(cycles, line=3)
    assert type(d) is _ir.IRDelay and d.wait_time == cycles and str(d) == f"witi {cycles}"
    assert d.width == cycles * 4e-9 and d.line == 3


def test_jumps_and_copies(hooks):
    head = _ir.IRNop()
    j = hooks.make_jump(head, line=2)
    assert type(j) is _ir.IRJumpImmNormal and j.target is head and j.line == 2 and str(j) == "jali $0"
    owner = _ir.IRWaitTrig()
    owner.ir_sub.append(_ir.IRNop())
    c = hooks.copy_ir(owner)
    assert type(c) is _ir.IRWaitTrig and c is not owner and vars(c) == vars(owner)
    assert c.ir_sub is owner.ir_sub  # shallow, as copy.copy

    class Custom(_ir.IRNop):
        def __copy__(self):
            return "custom"

    assert hooks.copy_ir(Custom()) == copy.copy(Custom())


def test_new_objects_of_a_class_patched_at_run_time_go_through_the_class(hooks, monkeypatch):
    seen = []
    original = _ir.IRNop.__init__

    def init(self, *args, **kwargs):
        seen.append(kwargs)
        original(self, *args, **kwargs)

    monkeypatch.setattr(_ir.IRNop, "__init__", init)
    nop = hooks.make_ir("IRNop", line=4)
    assert seen == [{}] and nop.line == 4


def test_unknown_kind(hooks):
    with pytest.raises(ValueError):
        hooks.make_ir("IRNothing")
