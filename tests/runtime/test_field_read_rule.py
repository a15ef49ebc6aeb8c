"""One field-read rule for every reader of IR objects: a field changed by a property put on the package's own
class at run time, or by a user's subclass, is seen alike by str(), the checkers, the rules, the translator, the
simulator and the passes' field reader; what each of them makes equals what it makes of an object of the
unchanged class that stores the same value."""
import numpy as np
import pytest

from doubles import KernelDouble
from ir_lists import apply_rules
from velmora import _testhooks as hooks
from velmora.orvix import _checkers, _ir, _simulator
from velmora.orvix import _translate as tr


# ---- what each reader makes of an object (something comparable) ----------------------------------------------

def text(obj):
    return str(obj)


def checker(name):
    def read(obj):
        return [entry[0] for entry in getattr(_checkers, name)().check_ir([obj])[1]]
    read.__name__ = name
    return read


def field_double(field):
    def read(obj):
        return hooks.read_float_field(obj, field)
    read.__name__ = f"field reader {field}"
    return read


def field_int(field):
    def read(obj):
        return hooks.read_int_field(obj, field)
    read.__name__ = f"field reader {field}"
    return read


def envelope_table(obj):
    data, _ = tr.NormalTranslator().get_envelope([obj])
    return list(data)


def filler_lines(obj):
    """The lines of the rules' output around a wait (the filler takes the line of what it follows)."""
    stop = _ir.IRStop(kernel=obj.kernel)
    return [x.line for x in apply_rules([obj, stop], obj.kernel)]


def unfolded_lines(obj):
    """The lines of the translator's unfolding of a group owner (its new filler takes the owner's line)."""
    return [x.line for x in tr.unfold_ir([obj, _ir.IRDelay(12e-9), _ir.IRStop()])]


def loop_walk(obj):
    """The classes the simulator's walk hands out for a loop around one play (the loop's count passes)."""
    kernel = obj.kernel
    kernel.instruction_list = [obj.target, _ir.IRPlayDDRImm(Wave(), kernel=kernel), obj]
    sim = _simulator.WaveTimingSimulator(kernel)
    sim.reset()
    sim.analyze()
    core = sim.kvxc
    core.trig(0, 0)
    return [type(i).__name__ for i in core.run()]


class Wave:
    waveform = np.arange(1.0, 9.0)


# ---- the objects ------------------------------------------------------------------------------------------------

def play(cls):
    p = cls(0, _ir.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)
    p.envelope.envelope_slice = slice(0, 64, 1)
    return p


def wait(cls):
    w = cls(40e-9, kernel=KernelDouble())
    w.line = 5
    return w


def owner(cls):
    g = cls()
    g.ir_sub = [_ir.IRPlayImm(0, _ir.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)]
    g.line = 3
    return g


# (class, object maker, field, value the change gives, readers of that field)
CASES = [
    (_ir.IRPlayImm, play, "amp", 40000.0, [text, checker("PlyChecker"), field_double("amp")]),
    (_ir.IRFrame, lambda c: c(1e6, 0, 0), "freq", 2e10, [text, checker("FmsiChecker"), field_double("freq")]),
    (_ir.IRCapture, lambda c: c([1e6], 1e-6, 0, 1e-6, False, False, False, False), "acq_width", 1e-8,
     [text, checker("CapiChecker"), field_double("acq_width")]),
    (_ir.IREnvelope, lambda c: c(np.zeros(8)), "envelope", np.full(8, 2.0),
     [checker("EnvelopeChecker"), envelope_table]),
    (_ir.IRNativeLoop, lambda c: c(3, _ir.IRPlaceholder(kernel=KernelDouble()), 0, kernel=KernelDouble()), "count", 1,
     [text, loop_walk, field_int("count")]),
    (_ir.IRWait, wait, "line", 77, [filler_lines, field_int("line")]),
    (_ir.IRWaitTrig, owner, "line", 77, [unfolded_lines, field_int("line")]),
]
IDS = [f"{cls.__name__}.{field}" for cls, _, field, _, _ in CASES]


def stored(obj, field, value):
    """The object with the value kept in its instance dict (the plain case every reader handles)."""
    obj.__dict__[field] = value
    return obj


def seen(readers, obj):
    return {r.__name__: r(obj) for r in readers}


@pytest.mark.parametrize("cls, make, field, value, readers", CASES, ids=IDS)
@pytest.mark.parametrize("change", ["property on the class", "subclass"])
def test_every_reader_sees_the_field_as_the_attribute_gives_it(monkeypatch, cls, make, field, value, readers,
                                                                change):
    plain = seen(readers, make(cls))
    expected = seen(readers, stored(make(cls), field, value))
    assert expected != plain  # the value the change gives makes a difference to every reader taken together
    prop = property(lambda self: value, lambda self, given: None)  # construction may store the field
    if change == "subclass":
        obj = make(type(cls.__name__, (cls,), {field: prop}))
    else:
        obj = make(cls)
        monkeypatch.setattr(cls, field, prop, raising=False)
    assert seen(readers, obj) == expected
    if change == "property on the class":
        monkeypatch.undo()
        assert seen(readers, obj) == plain  # the class as it was: its own readers again


@pytest.mark.parametrize("cls, make, field, value, readers", CASES, ids=IDS)
def test_a_class_attribute_that_the_instance_shadows_changes_nothing(monkeypatch, cls, make, field, value, readers):
    obj = make(cls)
    plain = seen(readers, obj)
    monkeypatch.setattr(cls, field, value, raising=False)  # a plain class attribute: the instance dict wins
    assert seen(readers, obj) == plain


def test_a_getattribute_put_on_the_class_is_honoured(monkeypatch):
    p = play(_ir.IRPlayImm)
    expected = seen([text, checker("PlyChecker")], stored(play(_ir.IRPlayImm), "amp", 40000.0))

    def getattribute(self, name):
        return 40000.0 if name == "amp" else object.__getattribute__(self, name)

    monkeypatch.setattr(_ir.IRPlayImm, "__getattribute__", getattribute)
    assert seen([text, checker("PlyChecker")], p) == expected
