"""The instance dict an IR object gets by every route that makes one: its keys in order, their values,
and a fresh index_map per object, for the module's exact classes and for a user's subclass."""
import copy
import pickle
import re

import pytest

from velmora import _testhooks as hooks
from velmora.orvix import _ir

BASE = ["tag", "real_wait_time", "line", "kernel", "index_map"]

# (class name, positional arguments, the keys after the base fields in order, real_wait_time)
CASES = [
    ("IRNop", (), [], 0),
    ("IRStop", (), [], 0),
    ("IRWaitDDR", (), [], 0),
    ("IRJumpImmNormal", (_ir.IRNop(),), ["sim_ir_type", "target", "cmd_idx"], 0),
    ("IRWait", (4e-9,), ["sim_ir_type", "width"], 0),
    ("IRDelay", (8e-9,), ["width"], 0),
    ("IRFrame", (1.5e6, 0.25, 3), ["freq", "phase", "idx"], 6),  # a frame update's own time
]


class Kernel:
    """A stand-in kernel: only passed on and kept."""


def subclass_of(name):
    return type("Mine" + name, (getattr(_ir, name),), {"__module__": __name__})


# Classes made at import, so pickle finds them by name in this module.
SUBCLASSES = {case[0]: subclass_of(case[0]) for case in CASES}
for _cls in SUBCLASSES.values():
    globals()[_cls.__name__] = _cls


def classes(name):
    return [getattr(_ir, name), SUBCLASSES[name]]


def check_fresh(o, keys, rwt, kernel=None):
    d = vars(o)
    assert list(d) == BASE + keys
    assert re.fullmatch(r"[0-9a-f]{10}", d["tag"])
    assert d["real_wait_time"] == rwt and type(d["real_wait_time"]) is int
    assert d["line"] == 0 and d["kernel"] is kernel
    assert d["index_map"] == {} and type(d["index_map"]) is dict


@pytest.mark.parametrize("name, args, keys, rwt", CASES)
def test_constructor_gives_the_fields_in_order(name, args, keys, rwt):
    k = Kernel()
    for cls in classes(name):
        a, b = cls(*args), cls(*args, kernel=k)
        check_fresh(a, keys, rwt)
        check_fresh(b, keys, rwt, kernel=k)
        assert a.tag != b.tag and a.index_map is not b.index_map
        a.index_map["x"] = 1
        assert b.index_map == {}


@pytest.mark.parametrize("name, args, keys, rwt", CASES)
@pytest.mark.parametrize("route", ["copy", "deepcopy", "pickle"])
def test_copies_keep_keys_order_and_values(name, args, keys, rwt, route):
    make = {"copy": copy.copy, "deepcopy": copy.deepcopy, "pickle": lambda o: pickle.loads(pickle.dumps(o))}[route]
    for cls in classes(name):
        o = cls(*args)
        o.index_map["a"] = 2
        c = make(o)
        assert type(c) is cls and list(vars(c)) == list(vars(o))
        if route == "copy":
            assert vars(c) == vars(o)
        else:  # a deep copy: the jump target is a copy too (same tag)
            assert c.index_map is not o.index_map
            assert {k: v for k, v in vars(c).items() if k != "target"} == {
                k: v for k, v in vars(o).items() if k != "target"
            }
            if "target" in keys:
                assert c.target is not o.target and c.target.tag == o.target.tag


def test_a_second_init_keeps_the_order_and_draws_a_new_tag():
    for cls in classes("IRFrame"):
        o = cls(1.0, 2.0, 3)
        first = o.tag
        o.__init__(4.0, 5.0, 6)
        assert list(vars(o)) == BASE + ["freq", "phase", "idx"] and o.tag != first and o.freq == 4.0


def test_a_dict_read_before_init_is_the_one_filled():
    # The base fields may be written as one new dict: not when the object's dict is already held or filled.
    o = _ir.IRWait.__new__(_ir.IRWait)
    held = o.__dict__
    o.__init__(4e-9)
    assert vars(o) is held and list(held) == BASE + ["sim_ir_type", "width"]
    p = _ir.IRWait.__new__(_ir.IRWait)
    p.mine = 1
    p.__init__(4e-9)
    assert list(vars(p)) == ["mine"] + BASE + ["sim_ir_type", "width"] and p.mine == 1


@pytest.mark.parametrize(
    "make, cls, keys",
    [
        (lambda: hooks.make_ir("IRNop"), _ir.IRNop, []),
        (lambda: hooks.make_ir("IRStop", 7), _ir.IRStop, []),
        (lambda: hooks.make_delay(3), _ir.IRDelay, ["width"]),
    ],
)
def test_the_factory_gives_the_constructors_fields(make, cls, keys):
    a, b = make(), make()
    assert type(a) is cls and list(vars(a)) == BASE + keys
    assert a.tag != b.tag and a.index_map is not b.index_map and a.index_map == {}
    assert a.kernel is None and a.real_wait_time == 0


def test_a_subclass_property_for_a_base_field_takes_the_write():
    seen = []

    class Watched(_ir.IRNop):
        @property
        def line(self):
            return 42

        @line.setter
        def line(self, v):
            seen.append(v)

    o = Watched()
    assert seen == [0] and o.line == 42 and "line" not in vars(o)
    assert list(vars(o)) == ["tag", "real_wait_time", "kernel", "index_map"]


def test_a_property_put_on_the_class_later_is_honoured(monkeypatch):
    seen = []
    monkeypatch.setattr(_ir.IRNop, "line", property(lambda s: 9, lambda s, v: seen.append(v)), raising=False)
    o = _ir.IRNop()
    assert seen == [0] and o.line == 9 and "line" not in vars(o)
