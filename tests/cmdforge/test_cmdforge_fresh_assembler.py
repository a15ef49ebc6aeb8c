"""Whatever changes a record between two assemble() calls, the second call gives what a fresh Assembler
gives for the same queues. Words kept from an earlier call are used only when nothing they were packed
from changed, however the interpreter the package is built for lets that be known (a dict's version, a
watch on a dict, or reading the values again): a check that took two missing versions for "unchanged"
would give the first call's words here."""

import numpy as np
import pytest

from test_cmdforge_kept_words import by_tag, drive_records, probe_records
from velmora.compiler import cmdforge as cf


class Name(str):
    """An attribute name that is a text of another class."""


def as_built(a, drive, probe):
    a.drive_cmdq[3], a.probe_cmdq[1] = drive, probe


def dicts_made(a, drive, probe):
    for r in drive + probe:
        vars(r)
    as_built(a, drive, probe)


def intake_copies(a, drive, probe):
    a.drive_cmdq[3] = a.extract_envelop(3, drive)[1]
    a.probe_cmdq[1] = a.extract_envelop(3, probe)[1]


def drive(a, tag):
    return by_tag(a.drive_cmdq[3], tag)


def probe(a, tag):
    return by_tag(a.probe_cmdq[1], tag)


def deleted_and_set_again(a):
    r = drive(a, "p0")
    del r.amp
    r.amp = 0.75


def dict_replaced(a):
    r = drive(a, "m0")
    r.__dict__ = dict(r.__dict__, value=99)


def dict_cleared_and_refilled(a):
    r = drive(a, "f0")
    fields = dict(r.__dict__, freq=3e8)
    r.__dict__.clear()
    r.__dict__.update(fields)


def class_assigned(a):
    drive(a, "w0").__class__ = cf.QInsEnd


CHANGES = {
    "setattr": lambda a: setattr(drive(a, "f0"), "freq", 2.5e8),
    "object.__setattr__": lambda a: object.__setattr__(drive(a, "i0"), "phase", -1.0),
    "__dict__ item": lambda a: drive(a, "p0").__dict__.__setitem__("attach_freq", 4e8),
    "vars().update": lambda a: vars(drive(a, "j1")).update(reg=6),
    "name of another class": lambda a: setattr(drive(a, "z0"), Name("width"), 3e-6),
    "deleted and set again": deleted_and_set_again,
    "__dict__ replaced": dict_replaced,
    "__dict__ cleared and refilled": dict_cleared_and_refilled,
    "__class__ assigned": class_assigned,
    "same value, new object": lambda a: setattr(drive(a, "p0"), "amp", float(str(drive(a, "p0").amp))),
    "table changed in place": lambda a: drive(a, "m0").type2head.__setitem__("=", 0x55),
    "table replaced": lambda a: setattr(drive(a, "m1"), "type2head", {"=": 0x56, "+": 0x57}),
    "flags changed in place": lambda a: probe(a, "c0").ch_flag.__setitem__("all", 2),
    "probe field": lambda a: setattr(probe(a, "pd"), "delay", 1.6e-7),
    "tag only": lambda a: setattr(drive(a, "f0"), "tag", "other"),
    "record replaced": lambda a: a.drive_cmdq[3].__setitem__(1, cf.QInsMov("new", 2, 3)),
    "record appended": lambda a: a.probe_cmdq[1].append(cf._QInsPTrigDelay("more", 3.2e-8)),
}


def fresh_result(a):
    """What an Assembler that never packed these queues gives for them."""
    f = cf.Assembler({1: [3]})
    f.drive_cmdq[3], f.probe_cmdq[1] = a.drive_cmdq[3], a.probe_cmdq[1]
    _, d, p = f.assemble()
    return d[1], p[1]


def same_as_fresh(a):
    _, d, p = a.assemble()
    want_d, want_p = fresh_result(a)
    np.testing.assert_array_equal(d[1], want_d)
    np.testing.assert_array_equal(p[1], want_p)


@pytest.mark.parametrize("calls_before", [1, 2])
@pytest.mark.parametrize("layout", [as_built, dicts_made, intake_copies])
@pytest.mark.parametrize("change", list(CHANGES.values()), ids=list(CHANGES))
def test_change_between_assembles_gives_a_fresh_assemblers_words(change, layout, calls_before):
    a = cf.Assembler({1: [3]})
    layout(a, drive_records(), probe_records())
    for _ in range(calls_before):
        a.assemble()
    change(a)
    same_as_fresh(a)
    same_as_fresh(a)  # and what was kept after the change stands for it


@pytest.mark.parametrize("layout", [as_built, dicts_made, intake_copies])
def test_settings_changed_between_assembles(config, layout):
    a = cf.Assembler({1: [3]})
    layout(a, drive_records(), probe_records())
    a.assemble()
    config["OUTSrate"] = 4e9
    same_as_fresh(a)
