"""Command records of cmdforge: record rules, drive words, probe words, captures."""

import copy
import dataclasses
import math
import struct

import pytest

from velmora.compiler import cmdforge as cf


def word(rec):
    return bytes(rec)


def drive_slots(b):
    """Unpack a drive word into its nine slots (and check the reserved tail)."""
    assert len(b) == 32
    vals = struct.unpack("<BBIIHHHIIBBBBBBBB", b)
    assert vals[9:] == (0,) * 8
    return list(vals[:9])


def probe_slots(b):
    vals = struct.unpack("<8H", b)
    return list(reversed(vals))


# ---------------------------------------------------------------- record rules


RECORDS = [
    (cf.KVXCommand, ("t",), "KVXCommand(tag='t')"),
    (cf.QInsWait, ("t",), "QInsWait(tag='t')"),
    (cf.QInsFrame, ("t", 1e8), "QInsFrame(tag='t', freq=100000000.0)"),
    (cf.QInsIncPhase, ("t", 1, "f"), "QInsIncPhase(tag='t', phase=1, frame='f')"),
    (cf.QInsResetF, ("t", "all"), "QInsResetF(tag='t', type='all', frame='')"),
    (cf.QInsMov, ("t", 0, 5), "QInsMov(tag='t', reg=0, value=5, type='=')"),
    (cf.QInsPlayZero, ("t", 1e-6), "QInsPlayZero(tag='t', width=1e-06)"),
    (cf.QInsPlayWave, ("t", "f", "e", 1.0, 0, 0.5),
     "QInsPlayWave(tag='t', frame='f', envelop='e', amp=1.0, attach_freq=0, attach_phase=0.5)"),
    (cf.QInsJump, ("t", "x"), "QInsJump(tag='t', target='x')"),
    (cf.QInsJumpWithReg, ("t", 1, 2, "x"), "QInsJumpWithReg(tag='t', reg=1, value=2, target='x')"),
    (cf.QInsJumpWithJudge, ("t", 4, 4, "x"), "QInsJumpWithJudge(tag='t', value=4, mask=4, target='x')"),
    (cf.QInsCapture, ("t", 1e-6), "QInsCapture(tag='t', width=1e-06, probe_delay=0)"),
    (cf._QInsPTrigDelay, ("t", 8e-8), "_QInsPTrigDelay(tag='t', delay=8e-08)"),
    (cf._QInsPWaitTrig, ("t",), "_QInsPWaitTrig(tag='t')"),
    (cf._QInsPJump, ("t", "x"), "_QInsPJump(tag='t', target='x')"),
]


@pytest.mark.parametrize("cls,args,text", RECORDS)
def test_record_rules(cls, args, text):
    rec = cls(*args)
    assert repr(rec) == text and str(rec) == text
    names = [f.name for f in dataclasses.fields(cls)]
    assert names[0] == "tag"
    by_kw = cls(**dict(zip(names, args)))
    assert by_kw == rec
    assert cls.__hash__ is None
    with pytest.raises(TypeError):
        hash(rec)
    # a copy keeps the attributes set after construction and shares values
    rec.extra = [1]
    dup = copy.copy(rec)
    assert dup == rec and repr(dup) == text and dup.extra is rec.extra
    assert dup is not rec


def test_equality_is_by_exact_class_and_fields_only():
    a, b = cf.QInsFrame("t", 1.0), cf.QInsFrame("t", 1.0)
    b.frame_idx = 7  # post-construction attributes take no part
    assert a == b
    assert cf.QInsFrame("t", 1.0) != cf.QInsFrame("t", 2.0)
    assert cf.KVXCommand("t") != cf.QInsWait("t") and cf.QInsWait("t") != cf.KVXCommand("t")
    assert cf.QInsJump("t", "x") != cf._QInsPJump("t", "x")


def test_post_init_attributes():
    pw = cf.QInsPlayWave("t", "f", "e", 1.0, 0.0, 0.0)
    assert pw.frame_idx == 0 and pw.envelop_slice == slice(0, None, 1)
    assert cf.QInsResetF("t", "all").type2head == {"all": 0x51, "single": 0x41, "phase": 0x31}
    assert list(cf.QInsMov("t", 0, 0).type2head.items()) == [("=", 0x38), ("+", 0x48)]
    assert list(cf.QInsCapture("t", 1e-6).ch_flag.items()) == [("all", 3), ("ad", 2), ("da", 1)]
    assert cf._QInsPTrigDelay("t", 0).ch_flag == {"all": 3, "ad": 2, "da": 1}
    assert cf.QInsCapture("a", 1).ch_flag is not cf.QInsCapture("b", 1).ch_flag
    for cls in (cf.QInsJump, cf._QInsPJump):
        assert cls("t", "x").ins_idx == 0
    with pytest.raises(TypeError):
        cf.QInsFrame("t")  # required field
    with pytest.raises(TypeError):
        cf.QInsPlayZero("t", 1.0, frame_idx=3)  # not a field


class Sub(cf.QInsFrame):
    pass


def test_subclass_text_form_and_equality():
    rec = Sub("t", 1.0)
    assert repr(rec) == "Sub(tag='t', freq=1.0)"
    assert rec != cf.QInsFrame("t", 1.0) and rec == Sub("t", 1.0)


# ---------------------------------------------------------------- drive word


def test_list2bytes_layout_and_argument_untouched():
    cmd = [1, 2, 3, 4, 5, 6, 7, 8, 9]
    b = cf.KVXCommand.list2bytes(cmd)
    assert b.hex() == "010203000000040000000500060007000800000009000000" + "00" * 8
    assert cmd == [1, 2, 3, 4, 5, 6, 7, 8, 9]
    assert cf.QInsWait("t").list2bytes(cmd) == b  # reachable through a record


@pytest.mark.parametrize(
    "slots,needle",
    [
        ([0, 256, 0, 0, 0, 0, 0, 0, 0], "slot 1 (byte 1) requires 0 <= number <= 255, got 256"),
        ([0, 0, 0, 0, 0, 0, 0, 0, 4294967296], "slot 8 (bytes 20-23) requires 0 <= number <= 4294967295"),
        ([0, 0, 0, 0, 0, 0, 0, 0, -1], "got -1"),
        ([0, 0, 1.0, 0, 0, 0, 0, 0, 0], "slot 2 (bytes 2-5) requires an integer"),
        ([0, 0, 0, 0, 65536, 0, 0, 0, 0], "slot 4 (bytes 10-11) requires 0 <= number <= 65535"),
        ([0, 0, 0, 0, 0, 0, 0, 0, 2**70], "got 1180591620717411303424"),
        ([0] * 8, "takes 9 slot values, got 8"),
    ],
)
def test_list2bytes_refuses(slots, needle):
    with pytest.raises(struct.error, match=None) as e:
        cf.KVXCommand.list2bytes(slots)
    assert needle in str(e.value)


@pytest.mark.parametrize("arg", [(0,) * 9, None, type("L", (list,), {})([0] * 9)])
def test_list2bytes_wants_exactly_a_list(arg):
    with pytest.raises(TypeError, match="'cmd'.*expected list"):
        cf.KVXCommand.list2bytes(arg)


@pytest.mark.parametrize(
    "freq,word",
    [(0, 0), (1e8, 53687091), (2.5e8, 134217728), (4e9, 2147483648), (-0.9, 0), (7999999999.0, 4294967295)],
)
def test_frequency_word(freq, word):
    assert cf.KVXCommand.frequency_normalization32(freq) == word


@pytest.mark.parametrize("freq,exc", [(8e9, OverflowError), (-1e6, OverflowError), (math.inf, OverflowError),
                                      (math.nan, ValueError)])
def test_frequency_word_refused(freq, exc):
    with pytest.raises(exc):
        cf.KVXCommand.frequency_normalization32(freq)


def test_frequency_word_reads_rate_now(config):
    cf.orv_config("OUTSrate", 4e9)
    assert cf.QInsWait.frequency_normalization32(1e8) == 107374182
    del config["OUTSrate"]
    with pytest.raises(KeyError):
        cf.KVXCommand.frequency_normalization32(1e8)


@pytest.mark.parametrize(
    "phase,word",
    [(0, 0), (2 * math.pi, 0), (math.pi / 2, 1073741824), (math.pi, 2147483648), (3 * math.pi, 2147483648),
     (-math.pi / 2, 3221225472), (1.0, 683565276), (-1e-10, 0)],
)
def test_phase_word(phase, word):
    assert cf.KVXCommand.phase_normalization32(phase) == word


@pytest.mark.parametrize("phase", [math.inf, -math.inf, math.nan])
def test_phase_word_refuses_non_finite(phase):
    with pytest.raises(ValueError):
        cf.KVXCommand.phase_normalization32(phase)


# ---------------------------------------------------------------- drive records


def linked_play(start=0, stop=256, length=200, **kw):
    args = dict(tag="p", frame="f", envelop="e", amp=1.0, attach_freq=0.0, attach_phase=0.0)
    args.update(kw)
    rec = cf.QInsPlayWave(**args)
    rec.envelop_slice = slice(start, stop, length)
    return rec


def with_idx(rec, **attrs):
    for k, v in attrs.items():
        setattr(rec, k, v)
    return rec


DRIVE_CASES = [
    (cf.KVXCommand("t"), [0] * 9),
    (cf.QInsWait("t"), [0] * 9),
    (cf.QInsWaitTrig("t"), [0xF4] + [0] * 8),
    (cf.QInsEnd("t"), [0xF8] + [0] * 8),
    (with_idx(cf.QInsFrame("t", 1e8), frame_idx=3), [0x11, 12, 53687091, 0, 0, 0, 0, 0, 0]),
    (with_idx(cf.QInsIncPhase("t", math.pi / 2, "f"), frame_idx=63), [0x21, 253, 1073741824, 0, 0, 0, 0, 0, 0]),
    (with_idx(cf.QInsResetF("t", "ALL", "f"), frame_idx=2), [0x51, 8] + [0] * 7),
    (cf.QInsResetF("t", "Single", "f"), [0x41] + [0] * 8),
    (cf.QInsResetF("t", "phase", "f"), [0x31] + [0] * 8),
    (cf.QInsMov("t", 3, 7), [0x38, 3, 7, 0, 0, 0, 0, 0, 0]),
    (cf.QInsMov("t", 3, 7, "+"), [0x48, 3, 7, 0, 0, 0, 0, 0, 0]),
    (cf.QInsPlayZero("t", 1e-6), [0x44, 0, 0, 250, 0, 0, 0, 0, 0]),
    (cf.QInsPlayZero("t", 1e-8), [0x44, 0, 0, 2, 0, 0, 0, 0, 0]),
    (cf.QInsPlayZero("t", 6e-9), [0x44, 0, 0, 2, 0, 0, 0, 0, 0]),
    (cf.QInsPlayZero("t", 2e-9), [0x44, 0, 0, 0, 0, 0, 0, 0, 0]),
    (with_idx(linked_play(), frame_idx=1), [0x04, 4, 0, 4, 32768, 0, 0, 0, 0]),
    (linked_play(start=128, stop=320, length=150, amp=0.5, attach_freq=1e8, attach_phase=math.pi),
     [0x04, 0, 2, 3, 16384, 0, 0, 53687091, 2147483648]),
    (linked_play(amp=1.99999), [0x04, 0, 0, 4, 65535, 0, 0, 0, 0]),
    (linked_play(amp=-0.00001), [0x04, 0, 0, 4, 0, 0, 0, 0, 0]),
    (with_idx(cf.QInsJump("t", "x"), ins_idx=9), [0x18, 0, 0, 9, 0, 0, 0, 0, 0]),
    (cf.QInsJump("t", "never-linked"), [0x18] + [0] * 8),
    (with_idx(cf.QInsJumpWithReg("t", 2, 5, "x"), ins_idx=1), [0x28, 2, 5, 1, 0, 0, 0, 0, 0]),
    (cf.QInsJumpWithJudge("t", 4, 4, "x"), [0x28, 16, (4 << 16) | 4, 0, 0, 0, 0, 0, 0]),
    (cf.QInsJumpWithJudge("t", 1 << 17, 1, "x"), [0x28, 16, (1 << 16) | (1 << 17), 0, 0, 0, 0, 0, 0]),
]


@pytest.mark.parametrize("rec,slots", DRIVE_CASES, ids=lambda v: type(v).__name__ if not isinstance(v, list) else "")
def test_drive_word(rec, slots):
    assert rec._pack_cmd() == slots
    assert drive_slots(word(rec)) == slots


def test_play_zero_follows_its_box_and_the_settings(config):
    box = cf.QNumber()
    rec = cf.QInsPlayZero("t", box)
    assert drive_slots(word(rec))[3] == 0
    box.value = 1e-6
    assert drive_slots(word(rec))[3] == 250
    assert rec.overhead == 250 * 4e-9
    cf.orv_config("play_zero_step", 64)
    assert drive_slots(word(rec))[3] == 125


@pytest.mark.parametrize(
    "rec,needle",
    [
        (linked_play(amp=2.0), "slot 4"),
        (linked_play(amp=-0.5), "slot 4"),
        (with_idx(cf.QInsIncPhase("t", 0.0, "f"), frame_idx=64), "slot 1"),
        (with_idx(cf.QInsFrame("t", 0.0), frame_idx=64), "slot 1"),
        (cf.QInsMov("t", 0, -1), "slot 2"),
        (cf.QInsMov("t", 256, 0), "slot 1"),
        (cf.QInsMov("t", 0, 1.0), "requires an integer"),
        (cf.QInsJumpWithJudge("t", 0, 65536, "x"), "slot 2"),
        (cf.QInsJumpWithReg("t", 0, 0, "x"), None),
        (cf.QInsPlayZero("t", -1e-6), "slot 3"),
        (cf.QInsPlayZero("t", 18.0), "slot 3"),
    ],
)
def test_drive_word_refuses_values_that_do_not_fit(rec, needle):
    if needle is None:
        rec.ins_idx = -1
        needle = "slot 3"
    with pytest.raises(struct.error) as e:
        bytes(rec)
    assert needle in str(e.value)


@pytest.mark.parametrize(
    "rec,msg",
    [
        (cf.QInsResetF("t", "none", "f"),
         "QInsResetF.type can only be one of dict_keys(['all', 'single', 'phase'])"),
        (cf.QInsMov("t", 0, 0, "-"), "QInsMov.type can only be one of dict_keys(['=', '+'])"),
        (cf.QInsMov("t", 0, 0, "+ "), "QInsMov.type can only be one of dict_keys(['=', '+'])"),
    ],
)
def test_unknown_type_is_an_assembly_error(rec, msg):
    with pytest.raises(cf.AssemblyError) as e:
        bytes(rec)
    assert str(e.value) == msg


def test_reset_type_that_is_not_text():
    with pytest.raises(AttributeError):
        bytes(cf.QInsResetF("t", 3, "f"))


def test_overheads(config):
    assert all(cls("t").overhead == 0.0 for cls in (cf.KVXCommand, cf.QInsWait, cf.QInsWaitTrig, cf.QInsEnd))
    assert cf.QInsFrame("t", 1.0).overhead == 0.0 and cf.QInsMov("t", 0, 0).overhead == 0.0
    assert linked_play(stop=256).overhead == 1.6e-8
    assert linked_play(start=64, stop=128).overhead == 64 / 2 / 8e9
    with pytest.raises(TypeError):
        cf.QInsPlayWave("t", "f", "e", 1.0, 0.0, 0.0).overhead  # never linked: no stop
    cf.orv_config("OUTSrate", 4e9)
    assert linked_play(stop=256).overhead == 128 / 4e9
    assert cf.QInsPlayZero("t", 1e-6).overhead == round(1e-6 / (32 / 4e9)) * (32 / 4e9)


# ---------------------------------------------------------------- probe words


def test_probe_words():
    assert bytes(cf._ProbeCommand("t")) == bytes(16) == bytes(cf._QInsPWaitTrig("t"))
    d = cf._QInsPTrigDelay("t", 8e-8)
    assert bytes(d).hex() == "0500" + "00" * 10 + "0300" + "0100"
    assert probe_slots(bytes(cf._QInsPTrigDelay("t", 8e-9)))[7] == 0
    j = with_idx(cf._QInsPJump("t", "x"), ins_idx=7)
    assert bytes(j).hex() == "00" * 8 + "0700" + "0000" + "0000" + "0300"
    assert j._pack_cmd() == [3, 0, 0, 7, 0, 0, 0, 0]
    assert all(cls("t", *a).overhead == 1.6e-8 for cls, a in
               ((cf._ProbeCommand, ()), (cf._QInsPWaitTrig, ()), (cf._QInsPJump, ("x",)), (cf._QInsPTrigDelay, (0,))))
    assert cf._ProbeCommand.list2bytes([1, 2, 3, 4, 5, 6, 7, 8]).hex() == "08000700060005000400030002000100"


def test_probe_delay_box_and_fixed_step(config):
    box = cf.QNumber()
    d = cf._QInsPTrigDelay("t", box)
    assert probe_slots(bytes(d)) == [1, 3, 0, 0, 0, 0, 0, 0]
    box.value = 3.2e-8
    assert probe_slots(bytes(d))[7] == 2
    cf.orv_config("capture_step", 3.2e-8)  # the probe delay step is fixed
    assert probe_slots(bytes(d))[7] == 2


@pytest.mark.parametrize("rec,needle", [
    (cf._QInsPTrigDelay("t", -1.6e-8), "s7"),
    (cf._QInsPTrigDelay("t", 1.6e-8 * 65536), "s7"),
    (with_idx(cf._QInsPJump("t", "x"), ins_idx=65536), "s3"),
])
def test_probe_word_refusals(rec, needle):
    with pytest.raises(struct.error) as e:
        bytes(rec)
    assert needle in str(e.value)
    with pytest.raises(struct.error, match="takes 8 slot values"):
        cf._ProbeCommand.list2bytes([0] * 9)
    with pytest.raises(TypeError, match="'cmd'"):
        cf.QInsCapture.list2bytes((0,) * 8)


# ---------------------------------------------------------------- captures


@pytest.mark.parametrize("width,steps", [(4e-8, 2), (2.4e-8, 2), (8e-9, 0), (1e-6, 62), (2.048e-6, 128)])
def test_capture_length(width, steps):
    assert len(cf.QInsCapture("t", width)) == steps


def test_capture_words():
    c = cf.QInsCapture("t", 1.024e-6)
    assert bytes(c).hex() == "40000000400000000000000003000200"
    three = bytes(cf.QInsCapture("t", 6.4e-8, 1.6e-8))
    assert [probe_slots(three[i:i + 16]) for i in (0, 16, 32)] == [
        [2, 1, 0, 0, 0, 0, 0, 1], [2, 3, 0, 0, 0, 4, 0, 3], [2, 2, 0, 0, 0, 4, 0, 1]]
    for pd in (0, -1e-7, 8e-9):
        assert len(bytes(cf.QInsCapture("t", 6.4e-8, pd))) == 16
    equal = bytes(cf.QInsCapture("t", 6.4e-8, 6.4e-8))
    assert len(equal) == 48 and probe_slots(equal[16:32])[7] == 0
    assert cf.QInsCapture("t", 1e-6).overhead == 0.0


def test_capture_refusals(config):
    with pytest.raises(cf.AssemblyError) as e:
        bytes(cf.QInsCapture("t", 3e-6))
    assert str(e.value) == "Wide range 2.048e-06 when 3e-06 exceeds the maximum capture"
    with pytest.raises(struct.error):
        bytes(cf.QInsCapture("t", -1.6e-8))
    with pytest.raises(struct.error):
        bytes(cf.QInsCapture("t", 3.2e-8, 6.4e-8))  # delay longer than the window
    with pytest.raises(ValueError):
        len(cf.QInsCapture("t", -1e-6))
    cf.orv_config("max_capture_width", 4)
    with pytest.raises(cf.AssemblyError, match="^Wide range 4 when 5 exceeds the maximum capture$"):
        bytes(cf.QInsCapture("t", 5))


def test_capture_follows_settings(config):
    cf.orv_config("capture_step", 3.2e-8)
    c = cf.QInsCapture("t", 6.4e-8)
    assert len(c) == 2 and probe_slots(bytes(c))[7] == 2
    cf.orv_config("max_capture_width", 1e-8)
    with pytest.raises(cf.AssemblyError):
        bytes(c)
