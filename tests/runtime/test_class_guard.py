"""The runtime's one guard for classes left as their module made them: it sees every change a user can make to a
class at run time (on the class, on a base, of its bases, through a metaclass), answers from its kept verdict while
the class keeps its version tag, and every fast path that relies on a class of the package asks it."""
import copy
import inspect

import numpy as np
import pytest

from velmora import _testhooks as th
from velmora.compiler import brisq as bq
from velmora.compiler import cmdforge as cf
from velmora.orvix import _ir, _stagerun
from velmora.orvix import kernel as kmod


class _Meta(type):
    """A metaclass whose own method sets a member on a class."""

    def install(cls, target, name, value):
        type(target).__setattr__(target, name, value)


class _Mixin:
    def method(self):
        return "mixin"


class Changes:
    """Each kind of change a user can make to class `cls` (whose base is `base`) at run time, undone in reverse."""

    def __init__(self):
        self._undo = []

    def set(self, target, name, value):
        made = target.__dict__.get(name, Changes)
        setattr(target, name, value)
        self._undo.append((target, name, made))

    def by_metaclass(self, target, name, value):
        made = target.__dict__.get(name, Changes)
        _Meta("Installer", (), {}).install(target, name, value)
        self._undo.append((target, name, made))

    def set_bases(self, target, bases):
        made = target.__bases__
        target.__bases__ = bases
        self._undo.append((target, "__bases__", made))

    def undo(self):
        for target, name, made in reversed(self._undo):
            if made is Changes:
                delattr(target, name)
            else:
                setattr(target, name, made)
        self._undo.clear()


def _through(owner, name):
    """A member that hands on to what `owner` finds for `name` now (a pass-through replacement)."""
    found = inspect.getattr_static(owner, name)

    def method(self, *args, **kwargs):
        bound = found.__get__(self, type(self)) if hasattr(found, "__get__") else found
        return bound(*args, **kwargs)
    return method


def _no_attribute(self, name):
    raise AttributeError(name)


def _field_property(field):
    return property(lambda self: self.__dict__[field], lambda self, v: self.__dict__.__setitem__(field, v))


# (id, change(ch, cls, base, member, field)): cls inherits `member` from `base`; `field` lives in its instances
CHANGES = [
    ("method replaced", lambda ch, cls, base, member, field: ch.set(cls, member, _through(cls, member))),
    ("method of the base patched", lambda ch, cls, base, member, field: ch.set(base, member,
                                                                              _through(base, member))),
    ("property in place of a field", lambda ch, cls, base, member, field: ch.set(cls, field,
                                                                                _field_property(field))),
    ("__getattribute__ added", lambda ch, cls, base, member, field: ch.set(
        cls, "__getattribute__", _through(cls, "__getattribute__"))),
    ("__getattr__ added", lambda ch, cls, base, member, field: ch.set(cls, "__getattr__", _no_attribute)),
    ("__setattr__ added", lambda ch, cls, base, member, field: ch.set(cls, "__setattr__",
                                                                     _through(cls, "__setattr__"))),
    ("__getattribute__ added on the base", lambda ch, cls, base, member, field: ch.set(
        base, "__getattribute__", _through(base, "__getattribute__"))),
    ("__copy__ added", lambda ch, cls, base, member, field: ch.set(cls, "__copy__", _copy_without_hook)),
    ("__reduce_ex__ replaced", lambda ch, cls, base, member, field: ch.set(cls, "__reduce_ex__",
                                                                          _through(cls, "__reduce_ex__"))),
    ("__init__ replaced", lambda ch, cls, base, member, field: ch.set(cls, "__init__", _through(cls, "__init__"))),
    ("__bases__ changed", lambda ch, cls, base, member, field: ch.set_bases(
        cls, (type("Mixin", (), {member: _through(cls, member)}),) + cls.__bases__)),
    ("set by a metaclass's method", lambda ch, cls, base, member, field: ch.by_metaclass(
        cls, member, _through(cls, member))),
]


def _copy_without_hook(obj):
    """copy.copy of obj as if its class had no __copy__."""
    made = obj.__class__.__new__(obj.__class__)
    made.__dict__.update(obj.__dict__)
    return made


class Base:
    def method(self):
        return "base"


class Made(Base):
    def other(self):
        return "made"


@pytest.fixture
def changes():
    ch = Changes()
    yield ch
    ch.undo()


@pytest.mark.parametrize("change", [c[1] for c in CHANGES], ids=[c[0] for c in CHANGES])
def test_the_guard_sees_every_kind_of_change(change, changes):
    guard = th.class_guard(Made, ("field", "method"))
    assert th.guard_unchanged(guard)
    change(changes, Made, Base, "method", "field")
    assert not th.guard_unchanged(guard)
    changes.undo()
    assert th.guard_unchanged(guard)  # the very members as made: unchanged again


def _fresh_classes():
    """A base and a class of it that no other test has changed: the interpreter (3.12 on) hands a class at most
    about a thousand version tags, after which every ask looks at it again (still correctly), so counting the
    looks needs classes whose tags are not used up by the tables of changes above."""
    base = type("FreshBase", (), {"method": lambda self: "base"})
    return base, type("FreshMade", (base,), {"other": lambda self: "made"})


def test_a_class_left_alone_is_not_looked_at_again():
    _, made = _fresh_classes()
    guard = th.class_guard(made)
    assert th.guard_unchanged(guard)
    before = th.class_guard_rechecks()
    for _ in range(100):
        assert th.guard_unchanged(guard)
    assert th.class_guard_rechecks() == before
    made.note = 1  # a change of something no fast path relies on: looked at again, still unchanged
    try:
        assert th.guard_unchanged(guard)
        assert th.class_guard_rechecks() == before + 1
    finally:
        del made.note


def test_a_change_of_an_unrelated_class_keeps_the_answer():
    base, made = _fresh_classes()
    guard = th.class_guard(made)
    assert th.guard_unchanged(guard)
    before = th.class_guard_rechecks()
    Other = type("Other", (base,), {})
    Other.method = lambda self: None
    assert th.guard_unchanged(guard)
    assert th.class_guard_rechecks() == before


# ---- each fast path asks the guard ---------------------------------------------------------------------------

SHOT = "    ov.wait_for_trigger()\n    ov.play_wave(e, 0.5)\n    ov.wait(1e-7)\n"
KERNEL = "def k():\n    e: ov.Envelope = ov.evlp_gaussian(64e-9)\n" + SHOT * 4


def _program_text(program_route):
    _stagerun._set_program_route(program_route)
    try:
        return _stagerun.stagerun(kmod.Kernel.form_kernel(KERNEL, ()))[1]
    finally:
        _stagerun._set_program_route(True)


def _ir_path(cls):
    """The passes over the program a run carries against the passes on lists: the same program."""
    return _program_text(True) == _program_text(False)


def _cmdforge_path(cls):
    """assemble() gives the records' byte forms."""
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [cf.QInsFrame("f", 1e8), cf.QInsWaitTrig("w"), cf.QInsIncPhase("i", 0.5, "f"),
                        cf.QInsJump("j", "w")])
    drive = a.assemble()[1]
    ad = next(iter(drive))
    expected = np.frombuffer(b"".join(bytes(r) for r in a.drive_cmdq[3]), dtype=np.uint32)
    return np.array_equal(drive[ad][0, :expected.size], expected)


def _brisq_path(cls):
    """compile copies a record of the class as copy.copy copies it, and makes new ones as the class makes them."""
    q = bq.InstructionQ()
    q._append_ins(cls("x"))
    out = q.compile()
    made = bq.InsChannel().compile()
    return type(out[0]) is cls and out[0].tag == "x" and type(made[0]) is bq.QInsWait


# (id, the class, its base, a member it inherits from the base, a field of its objects, the path's check)
FAST_PATHS = [
    ("rules and checkers filler records", _ir.IRNop, _ir.IRBase, "__copy__", "tag", _ir_path),
    ("delay filler values", _ir.IRDelay, _ir.IRBase, "__copy__", "width", _ir_path),
    ("cmdforge packing", cf.QInsIncPhase, cf.KVXCommand, "__bytes__", "phase", _cmdforge_path),
    ("brisq records", bq.QInsWait, cf.KVXCommand, "__bytes__", "tag", _brisq_path),
]


@pytest.mark.parametrize("change", [c[1] for c in CHANGES], ids=[c[0] for c in CHANGES])
@pytest.mark.parametrize("path", FAST_PATHS, ids=[p[0] for p in FAST_PATHS])
def test_each_fast_path_leaves_a_changed_class_to_the_objects(path, change, changes):
    name, cls, base, member, field, check = path
    ir_class = cls.__module__.startswith("velmora.orvix")
    if ir_class:
        assert th.ir_class_unchanged(cls)
    try:
        change(changes, cls, base, member, field)
    except TypeError as e:  # a change the interpreter refuses for this class (new bases of another layout)
        pytest.skip(str(e))
    if ir_class:
        assert not th.ir_class_unchanged(cls)
    assert check(cls)
    changes.undo()
    if ir_class:
        assert th.ir_class_unchanged(cls)
    assert check(cls)


def test_brisq_copies_a_record_of_a_changed_class_through_the_copy_protocol(changes):
    copied = []
    changes.set(bq.QInsWait, "__copy__", lambda self: copied.append(self.tag) or cf.QInsWait(self.tag))
    q = bq.InstructionQ()
    q._append_ins(bq.QInsWait("x"))
    q.compile()
    assert copied == ["x"]
    changes.undo()
    q.compile()
    assert copied == ["x"]


def test_brisq_makes_records_of_a_changed_class_through_the_class(changes):
    made = []
    init = bq.QInsWait.__init__

    def counting(self, *args, **kwargs):
        made.append(kwargs.get("tag", args[0] if args else None))
        init(self, *args, **kwargs)
    changes.set(bq.QInsWait, "__init__", counting)
    bq.InsChannel().compile()
    assert made  # the closing wait made by calling the class


@pytest.mark.parametrize("program_route", [True, False], ids=["program", "lists"])
def test_the_translators_filler_lines_print_as_a_changed_class_prints(program_route, changes):
    changes.set(_ir.IRNop, "__str__", lambda self: "nop #changed")
    nops = [line for line in _program_text(program_route).splitlines() if line.split()[:1] == ["nop"]]
    assert nops and all(line.startswith("nop #changed") for line in nops)
    changes.undo()
    nops = [line for line in _program_text(program_route).splitlines() if line.split()[:1] == ["nop"]]
    assert nops and not any("#changed" in line for line in nops)
