"""Hostile field reads: properties and look-ups put on the package's own IR classes at run time that raise, or
change the class while a reader reads them. Every reader fails with the user's error or reads what the class
gives at that moment; nothing crashes and no reader keeps a stale answer."""
import numpy as np
import pytest

from doubles import KernelDouble
from ir_lists import apply_rules
from velmora import _testhooks as hooks
from velmora.orvix import _checkers, _ir
from velmora.orvix import _translate as tr


class Refused(Exception):
    pass


def play():
    p = _ir.IRPlayImm(0, _ir.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)
    p.envelope.envelope_slice = slice(0, 64, 1)
    return p


def wait():
    w = _ir.IRWait(40e-9, kernel=KernelDouble())
    w.line = 5
    return w


# (class, field, object maker, reader)
READERS = [
    (_ir.IRPlayImm, "amp", play, str),
    (_ir.IRPlayImm, "amp", play, lambda p: _checkers.PlyChecker().check_ir([p])),
    (_ir.IRPlayImm, "amp", play, lambda p: hooks.read_float_field(p, "amp")),
    (_ir.IRWait, "line", wait, lambda w: apply_rules([w, _ir.IRStop(kernel=w.kernel)], w.kernel)),
    (_ir.IRFrame, "freq", lambda: _ir.IRFrame(1e6, 0, 0), lambda f: _checkers.FmsiChecker().check_ir([f])),
    (_ir.IRWaitTrig, "ir_sub", lambda: _ir.IRWaitTrig(), lambda g: tr.unfold_ir([g, _ir.IRNop(), _ir.IRStop()])),
]
IDS = ["str", "PlyChecker", "field reader", "rules", "FmsiChecker", "unfold"]


@pytest.mark.parametrize("cls, field, make, read", READERS, ids=IDS)
def test_a_property_that_raises_gives_the_users_error(monkeypatch, cls, field, make, read):
    obj = make()

    def refuse(self):
        raise Refused(field)

    monkeypatch.setattr(cls, field, property(refuse, lambda self, value: None), raising=False)
    with pytest.raises(Refused):
        read(obj)
    monkeypatch.undo()
    read(obj)  # the class as it was: the reader works again


@pytest.mark.parametrize("cls, field, make, read", READERS, ids=IDS)
def test_a_property_that_takes_itself_off_the_class_while_read(cls, field, make, read):
    obj = make()
    expected = read(make()) if read is str else None
    stored = obj.__dict__[field]
    calls = []

    def once(self):
        calls.append(1)
        delattr(cls, field)  # the class changes in the middle of the read
        return stored

    setattr(cls, field, property(once))
    try:
        got = read(obj)
    finally:
        if field in cls.__dict__:
            delattr(cls, field)
    assert calls == [1]
    if expected is not None:
        assert got == expected
    read(obj)  # later reads find the instance dict again
    assert calls == [1]


def test_a_getattribute_that_raises_for_one_field(monkeypatch):
    p = play()

    def getattribute(self, name):
        if name == "amp":
            raise Refused(name)
        return object.__getattribute__(self, name)

    monkeypatch.setattr(_ir.IRPlayImm, "__getattribute__", getattribute)
    for read in (str, lambda x: _checkers.PlyChecker().check_ir([x]), lambda x: hooks.read_float_field(x, "amp")):
        with pytest.raises(Refused):
            read(p)


class ClassChangingNumber:
    """A number whose conversion puts a property on the IR class it was read from."""

    def __float__(self):
        _ir.IRPlayImm.amp = property(lambda self: 1.0)
        return 40000.0


def test_a_value_whose_conversion_changes_the_class():
    p = play()
    p.__dict__["amp"] = ClassChangingNumber()
    try:
        assert hooks.read_float_field(p, "amp") == ("ok", 40000.0)
        assert "amp" in _ir.IRPlayImm.__dict__
        assert hooks.read_float_field(p, "amp") == ("ok", 1.0)  # the next read sees the class as it is now
    finally:
        if "amp" in _ir.IRPlayImm.__dict__:
            del _ir.IRPlayImm.amp


@pytest.mark.parametrize("base", [_ir.IRPlayImm, _ir.FixIR, _ir.IRBase], ids=lambda c: c.__name__)
def test_a_property_that_puts_another_on_the_class_while_read(base):
    """A field read before (its answer kept) is read by the class as it is after another field's property ran."""
    p = play()
    for _ in range(3):
        plain = hooks.read_float_field(p, "freq")
    amp = p.__dict__["amp"]

    def puts_freq(self):
        base.freq = property(lambda self: 7.0)
        return amp

    _ir.IRPlayImm.amp = property(puts_freq)
    try:
        assert hooks.read_float_field(p, "amp") == ("ok", amp)
        assert hooks.read_float_field(p, "freq") == ("ok", 7.0)
    finally:
        del _ir.IRPlayImm.amp
        if "freq" in base.__dict__:
            delattr(base, "freq")
    assert hooks.read_float_field(p, "freq") == plain
