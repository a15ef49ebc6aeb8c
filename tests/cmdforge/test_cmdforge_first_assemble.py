"""The first assemble() of a queue reads each record once, by the standard attribute look-up (no dict made
for it), with the cyclic collector paused: the words are those of the records' own byte forms, however
the records were made and touched."""
import gc

import numpy as np
import pytest

from test_cmdforge_kept_words import drive_records, expected, probe_records
from velmora.compiler import cmdforge as cf


class Name(str):
    """An attribute name that is a text of another class."""


def untouched(recs):
    return recs


def dicts_made(recs):
    for r in recs:
        vars(r)
    return recs


def extra_attributes(recs):
    for i, r in enumerate(recs):
        r.note = i
    return recs


def fields_set_by_other_names(recs):
    for r in recs:
        for name in ("amp", "width", "value", "freq"):
            if hasattr(r, name):
                setattr(r, Name(name), getattr(r, name) / 2 if name != "value" else 3)
    return recs


def intake_copies(recs):
    return cf.Assembler().extract_envelop(3, recs)[1]


@pytest.mark.parametrize("touch", [untouched, dicts_made, extra_attributes, fields_set_by_other_names,
                                   intake_copies])
def test_first_assemble_gives_the_records_byte_forms(touch):
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = touch(drive_records())
    a.probe_cmdq[1] = touch(probe_records())
    _, drive, probe = a.assemble()
    want_drive, want_probe = expected(a)
    np.testing.assert_array_equal(drive[1][0], want_drive)
    np.testing.assert_array_equal(probe[1], want_probe)


def test_field_deleted_before_the_first_assemble_fails_like_bytes():
    recs = drive_records()
    del recs[2].amp
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = recs
    with pytest.raises(AttributeError):
        bytes(recs[2])
    with pytest.raises(AttributeError):
        a.assemble()


class Watching(cf.QInsWait):
    """A record that notes whether the collector runs while it is packed."""
    seen = []

    def __bytes__(self):
        Watching.seen.append(gc.isenabled())
        return bytes(cf.QInsWait(self.tag))


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_paused_while_packing_and_restored(enabled):
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = [cf.QInsWait("w0"), Watching("w1")]
    Watching.seen.clear()
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        a.assemble()
        assert Watching.seen == [False] and gc.isenabled() is enabled
        a.drive_cmdq[3].append(cf.QInsMov("m", 1, 2, "?"))  # an unknown operation: the packing fails
        with pytest.raises(Exception):
            a.assemble()
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()
