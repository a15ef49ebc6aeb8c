"""The read rule's answer for a class and a field name is kept between reads; every way of changing the class
after reads were made is seen at the next read, and undoing the change gives the instance dict back. The changes
come after several reads by every reader, so that any answer kept from before the change would show."""
import abc

import numpy as np
import pytest

from velmora import _testhooks as hooks
from velmora.orvix import _checkers, _ir

VALID_VERSION_TAG = 1 << 19  # the interpreter's flag of a class whose version tag is valid
CHANGED = 40000.0  # what the property gives


def has_version_tag(cls):
    """Whether the class has a valid version tag, read without a look-up on the class (which would give it one)."""
    return bool(type.__dict__["__flags__"].__get__(cls) & VALID_VERSION_TAG)


def play():
    p = _ir.IRPlayImm(0, _ir.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)
    p.envelope.envelope_slice = slice(0, 64, 1)
    return p


def readings(p):
    """What str(), a checker and the passes' field reader make of the object's amp."""
    return (str(p), [entry[0] for entry in _checkers.PlyChecker().check_ir([p])[1]], hooks.read_float_field(p, "amp"))


def expected_with(value):
    p = play()
    p.__dict__["amp"] = value
    return readings(p)


def amp_property():
    return property(lambda self: CHANGED, lambda self, value: None)


# ---- the changes: each makes amp read as CHANGED and returns what undoes it ------------------------------------

def on_class(cls):
    def change(p):
        cls.amp = amp_property()
        return lambda: delattr(cls, "amp")
    change.__name__ = f"property on {cls.__name__}"
    return change


def through_metaclass_setattr(p):
    meta = type(_ir.IRPlayImm)
    meta.__setattr__(_ir.IRPlayImm, "amp", amp_property())
    return lambda: meta.__delattr__(_ir.IRPlayImm, "amp")


class SettingMeta(type(_ir.IRPlayImm)):
    """A metaclass of the user's own that sets class attributes through its base's __setattr__."""

    def __setattr__(cls, name, value):
        super().__setattr__(name, value)


def through_a_users_metaclass(p):
    base_meta = type(_ir.IRPlayImm)
    _ir.IRPlayImm.__class__ = SettingMeta
    try:
        _ir.IRPlayImm.amp = amp_property()
    except BaseException:
        _ir.IRPlayImm.__class__ = base_meta
        raise

    def undo():
        try:
            del _ir.IRPlayImm.amp
        finally:
            _ir.IRPlayImm.__class__ = base_meta
    return undo


def getattribute_on_base(p):
    def getattribute(self, name):
        return CHANGED if name == "amp" else object.__getattribute__(self, name)
    _ir.FixIR.__getattribute__ = getattribute
    return lambda: delattr(_ir.FixIR, "__getattribute__")


def instance_class_assigned(p):
    p.__class__ = type("IRPlayImm", (_ir.IRPlayImm,), {"__slots__": (), "amp": amp_property()})

    def undo():
        p.__class__ = _ir.IRPlayImm
    return undo


# the class, its bases from the nearest to the furthest that can be changed (the binding library's base class and
# abc.ABC come from outside the package), then the other routes
BASES = [_ir.IRPlayImm, _ir.FixIR, _ir.SimulationIR, _ir.IRBase, _ir.GenTagMixin, _ir.IRBase.__mro__[-3], abc.ABC]
CLASS_CHANGES = [on_class(c) for c in BASES] + [through_metaclass_setattr, through_a_users_metaclass,
                                                getattribute_on_base]
CHANGES = CLASS_CHANGES + [instance_class_assigned]


@pytest.mark.parametrize("change", CHANGES, ids=lambda c: c.__name__)
def test_a_change_after_kept_reads_is_seen_and_undone(change):
    p = play()
    plain = readings(p)
    for _ in range(3):
        assert readings(p) == plain
    undo = change(p)
    try:
        if change in CLASS_CHANGES:
            # the class's version tag is gone and nothing has asked for a new one: the first read must not take
            # an answer kept under the old tag
            assert not has_version_tag(_ir.IRPlayImm)
        changed = readings(p)
        assert changed == expected_with(CHANGED)
        assert changed != plain
        assert readings(p) == changed  # and again, once the class has a new tag
    finally:
        undo()
    assert readings(p) == plain
    assert readings(p) == plain


def test_a_property_added_between_reads_of_two_objects():
    """An answer kept from reading one object is not used for another object once the class changed."""
    first, second = play(), play()
    plain = readings(first)
    _ir.IRPlayImm.amp = amp_property()
    try:
        assert readings(second) == expected_with(CHANGED)
        assert readings(first) == expected_with(CHANGED)
    finally:
        del _ir.IRPlayImm.amp
    assert readings(second) == plain


@pytest.mark.parametrize("cls, sibling", [(_ir.IRWait, _ir.IRNop), (_ir.IRNop, _ir.IRWait)],
                         ids=["IRWait", "IRNop"])
def test_a_change_of_one_class_leaves_another_as_it_was(cls, sibling):
    make = {_ir.IRWait: lambda: _ir.IRWait(40e-9), _ir.IRNop: _ir.IRNop}
    obj, other = make[cls](), make[sibling]()
    obj.line, other.line = 5, 6
    for _ in range(3):
        assert hooks.read_int_field(obj, "line") == ("ok", 5)
        assert hooks.read_int_field(other, "line") == ("ok", 6)
    cls.line = property(lambda self: 77, lambda self, value: None)
    try:
        assert hooks.read_int_field(obj, "line") == ("ok", 77)
        assert hooks.read_int_field(other, "line") == ("ok", 6)
    finally:
        del cls.line
    assert hooks.read_int_field(obj, "line") == ("ok", 5)


@pytest.mark.parametrize("value", [CHANGED, 0.25])
def test_a_plain_class_attribute_added_after_kept_reads_is_shadowed(value):
    """A class attribute that is no descriptor: the instance dict still wins, before and after the change."""
    p = play()
    plain = readings(p)
    _ir.IRPlayImm.amp = value
    try:
        assert readings(p) == plain
    finally:
        del _ir.IRPlayImm.amp
    assert readings(p) == plain


def test_a_metaclass_change_alone_changes_no_read():
    p = play()
    plain = readings(p)
    base_meta = type(_ir.IRPlayImm)
    _ir.IRPlayImm.__class__ = SettingMeta
    try:
        assert readings(p) == plain
    finally:
        _ir.IRPlayImm.__class__ = base_meta
    assert readings(p) == plain
