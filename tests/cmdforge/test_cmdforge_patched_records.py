"""assemble() packs every record as its byte form computed through the record: a record class patched at run
time (a member replaced, a property in place of a field, attribute hooks added, a base changed) is packed as
bytes(record) gives it, on the first call and on later ones, as a subclass with the same override is."""

import numpy as np
import pytest

from cmdq_lists import own, program
from velmora.compiler import cmdforge as cf

DA_CHANNELS = [3, 4, 12]


def intake():
    a = cf.Assembler()
    for i, da in enumerate(DA_CHANNELS):
        a.set_chnl_cmdq(da, program(own, i))
    return a


def byte_forms(a):
    """The drive rows and probe arrays as the records' byte forms, joined in queue order, give them."""
    drive = {}
    for ad, das in a.ch_map.items():
        rows = np.zeros((len(das), 81920), dtype=np.uint32)
        for i, da in enumerate(das):
            words = np.frombuffer(b"".join(bytes(r) for r in a.drive_cmdq[da]), dtype=np.uint32)
            rows[i, :len(words)] = words
        drive[ad] = rows
    probe = {ad: np.frombuffer(b"".join(bytes(r) for r in q), dtype=np.int32) for ad, q in a.probe_cmdq.items()}
    return drive, probe


def assert_packed_as_byte_forms(a, arrays):
    drive, probe = byte_forms(a)
    assert list(arrays[1]) == list(drive) and list(arrays[2]) == list(probe)
    for ad in drive:
        assert np.array_equal(arrays[1][ad], drive[ad]), ad
    for ad in probe:
        assert np.array_equal(arrays[2][ad], probe[ad]), ad


def _changed_pack(cls):
    made = cls._pack_cmd

    def _pack_cmd(self):
        slots = made(self)
        slots[-1] = (slots[-1] + 1) % 256
        return slots
    return _pack_cmd


class _BytesFirst:
    def __bytes__(self):
        return b"\x5a" * 32


def _half_amp(self, name):
    value = object.__getattribute__(self, name)
    return value / 2 if name == "amp" else value


class _Meta(type):
    """A metaclass whose own method sets a member on the classes it is asked about."""

    def install(cls, target, name, value):
        type.__setattr__(target, name, value)


# (id, how the class is changed); each change makes a record's byte form differ from the built-in word
PATCHES = [
    ("__bytes__ replaced", lambda mp: mp.setattr(cf.QInsPlayWave, "__bytes__", lambda self: b"\x11" * 32)),
    ("_pack_cmd replaced", lambda mp: mp.setattr(cf.QInsPlayWave, "_pack_cmd", _changed_pack(cf.QInsPlayWave))),
    ("property in place of a field", lambda mp: mp.setattr(cf.QInsPlayWave, "amp", property(lambda self: 0.125),
                                                          raising=False)),
    ("__getattribute__ added", lambda mp: mp.setattr(cf.QInsPlayWave, "__getattribute__", _half_amp,
                                                     raising=False)),
    ("capture __bytes__ replaced", lambda mp: mp.setattr(cf.QInsCapture, "__bytes__", lambda self: b"\x22" * 16)),
    ("base's list2bytes patched", lambda mp: mp.setattr(cf.KVXCommand, "list2bytes",
                                                       staticmethod(lambda cmd: b"\x33" * 32))),
    ("probe delay's _pack_cmd replaced", lambda mp: mp.setattr(cf._QInsPTrigDelay, "_pack_cmd",
                                                              _changed_pack(cf._QInsPTrigDelay))),
    ("__bases__ changed", lambda mp: mp.set_bases(cf.QInsPlayWave, (_BytesFirst,) + cf.QInsPlayWave.__bases__)),
    ("set by a metaclass's method", lambda mp: (
        mp.setattr(cf.QInsFrame, "_pack_cmd", cf.QInsFrame.__dict__["_pack_cmd"]),
        _Meta("Installer", (), {}).install(cf.QInsFrame, "_pack_cmd", _changed_pack(cf.QInsFrame)))),
]


class Patches(pytest.MonkeyPatch):
    """monkeypatch, and a class's bases put back as they were."""

    def set_bases(self, cls, bases):
        made = cls.__bases__
        cls.__bases__ = bases
        self._bases = getattr(self, "_bases", []) + [(cls, made)]

    def undo(self):
        for cls, made in reversed(getattr(self, "_bases", [])):
            cls.__bases__ = made
        self._bases = []
        super().undo()


@pytest.fixture
def restore():
    mp = Patches()
    yield mp
    mp.undo()


@pytest.mark.parametrize("when", ["before the first call", "after a first call"])
@pytest.mark.parametrize("patch", [p[1] for p in PATCHES], ids=[p[0] for p in PATCHES])
def test_a_record_class_patched_at_run_time_is_packed_through_the_record(patch, when, restore):
    a = intake()
    built_in = a.assemble()
    if when == "after a first call":
        a.assemble()
    patch(restore)
    arrays = a.assemble()
    assert_packed_as_byte_forms(a, arrays)
    assert any(not np.array_equal(x[ad], y[ad]) for x, y in zip(arrays[1:], built_in[1:]) for ad in x)
    restore.undo()
    # the class as it was: the built-in words again
    again = a.assemble()
    for x, y in zip(again, built_in):
        for ad in x:
            assert np.array_equal(x[ad], y[ad])


def test_a_subclass_and_a_patched_class_with_the_same_override_pack_alike(restore):
    forged = lambda self: b"\x44" * 32  # noqa: E731
    sub = type("Forged", (cf.QInsPlayWave,), {"__bytes__": forged})
    a, b = cf.Assembler(), cf.Assembler()
    a.set_chnl_cmdq(3, program(lambda name, *args: (sub if name == "QInsPlayWave" else getattr(cf, name))(*args), 0))
    b.set_chnl_cmdq(3, program(own, 0))
    restore.setattr(cf.QInsPlayWave, "__bytes__", forged)
    for x, y in zip(a.assemble(), b.assemble()):
        for ad in x:
            assert np.array_equal(x[ad], y[ad])


def test_a_class_patched_by_a_record_packed_earlier_in_the_same_call(restore):
    """A user's record whose byte form patches a class: the records after it are packed as it left the class."""
    class Patcher(cf.QInsWait):
        def __bytes__(self):
            restore.setattr(cf.QInsPlayWave, "__bytes__", lambda rec: b"\x66" * 32)
            return super().__bytes__()

    a = intake()
    a.assemble()
    a.drive_cmdq[3].insert(0, Patcher("patcher"))
    arrays = a.assemble()
    assert_packed_as_byte_forms(a, arrays)


def test_records_made_by_the_intake_are_made_through_a_patched_class(restore):
    made = []
    post = cf._QInsPTrigDelay.__post_init__

    def counting(self):
        made.append(self.tag)
        post(self)
    restore.setattr(cf._QInsPTrigDelay, "__post_init__", counting)
    a = intake()
    delays = [r for q in a.probe_cmdq.values() for r in q if type(r) is cf._QInsPTrigDelay]
    assert delays and {r.tag for r in delays} <= set(made)
