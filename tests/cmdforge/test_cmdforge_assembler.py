"""cmdforge Assembler: channel map, envelope memory, timeline split, delay
merge, jump linking, all-or-nothing intake, packing and capture queries."""

import copy
import struct

import numpy as np
import pytest

from velmora.compiler import cmdforge as cf
from cmdq_lists import own, program, sub
from doubles import install_waveforms_standin

DEFAULT_DA = [3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16]
FIELDS = ["ch_map", "ad_delay", "da_delay", "capture_count", "capture_points", "drive2probe", "raw_cmdq",
          "probe_cmdq", "drive_cmdq", "envelop_cache", "frame_symbol", "envelop_symbol", "drive_symbol",
          "probe_symbol"]


@pytest.fixture
def waveforms(monkeypatch):
    """The waveform package present: a stand-in module patched in."""
    return install_waveforms_standin(monkeypatch, cf)


def env(tag, n, amp=0.5):
    return cf.QInsEnvelop(tag, np.full(n, amp))


def kinds(queue):
    return [type(r).__name__ for r in queue]


def probe_words(arr):
    b = arr.astype("<i4").tobytes()
    return [list(reversed(struct.unpack("<8H", b[i:i + 16]))) for i in range(0, len(b), 16)]


# ---------------------------------------------------------------- construction


def test_default_map_and_fields():
    a = cf.Assembler()
    assert a.ch_map == {1: [3, 4, 5, 6, 7, 8], 2: [11, 12, 13, 14, 15, 16]}
    assert list(a.__dict__) == FIELDS
    assert list(a.da_delay) == DEFAULT_DA and list(a.ad_delay) == [1, 2]
    assert all(repr(b) == "QNumber(0)" for b in a.da_delay.values())
    assert a.drive2probe == {**{d: 1 for d in range(3, 9)}, **{d: 2 for d in range(11, 17)}}
    mem = a.envelop_cache[3]
    assert mem.dtype == np.int16 and mem.shape == (102400,) and not mem.any()
    assert a.envelop_cache[3] is not a.envelop_cache[4] and a.drive_cmdq[3] is not a.drive_cmdq[4]
    b = cf.Assembler(None)
    assert b.ch_map is not a.ch_map and b.ch_map == a.ch_map and b.da_delay[3] is not a.da_delay[3]


def test_custom_maps(config):
    m = {5: [1, 2], 6: [2]}
    a = cf.Assembler(ch_map=m)
    assert a.ch_map is m and a.drive2probe == {1: 5, 2: 6} and list(a.drive_cmdq) == [1, 2]
    empty = cf.Assembler({})
    assert all(getattr(empty, f) == {} for f in FIELDS)
    cf.orv_config("envelope_cache", 64)
    assert cf.Assembler({1: [2]}).envelop_cache[2].shape == (32,)
    cf.orv_config("envelope_cache", 64.0)
    with pytest.raises(TypeError):
        cf.Assembler({1: [2]})
    with pytest.raises(TypeError):
        cf.Assembler({1: 5})


def test_delay_setters():
    a = cf.Assembler()
    box = a.da_delay[3]
    a.set_drive_delay(3, 2e-8)
    a.set_probe_delay(ch_id=1, delay=1e-7)
    assert a.da_delay[3] is box and box.value == 2e-8 and a.ad_delay[1].value == 1e-7
    with pytest.raises(KeyError):
        a.set_probe_delay(9, 1.0)
    with pytest.raises(KeyError):
        a.set_drive_delay(1, 1.0)
    a._clear_drive_cache(3)
    assert a.capture_count[1] == [] and a.capture_points[1] == []
    with pytest.raises(KeyError):
        a._clear_drive_cache(1)


def test_extract_frame():
    assert cf.Assembler.extract_frame([cf.QInsWait("w")]) == {}
    fa, fb, fc = cf.QInsFrame("A", 0.0), cf.QInsFrame("B", 0.0), cf.QInsFrame("C", 0.0)
    m = cf.Assembler().extract_frame([fa, cf.QInsWait("w"), fb, cf.QInsEnd("e"), fc])
    assert list(m.items()) == [("A", fa), ("B", fb), ("C", fc)] and [f.frame_idx for f in (fa, fb, fc)] == [0, 1, 2]
    d1, d2 = cf.QInsFrame("X", 0.0), cf.QInsFrame("X", 1.0)
    m = cf.Assembler.extract_frame([d1, d2])
    assert (d1.frame_idx, d2.frame_idx) == (0, 1) and m["X"] is d2
    with pytest.raises(TypeError, match="'cmdq'.*expected list.*tuple"):
        cf.Assembler.extract_frame((fa,))


# ---------------------------------------------------------------- envelope memory


def test_envelope_layout_worked_example():
    a = cf.Assembler()
    e1, e2, e3 = env("a", 10), env("b", 32), env("c", 33)
    w = cf.QInsWait("w")
    sym, rest = a.extract_envelop(3, [e1, w, e2, e3])
    assert [e.envelop_slice for e in (e1, e2, e3)] == [slice(0, 64, 20), slice(64, 128, 64), slice(128, 256, 66)]
    assert list(sym.items()) == [("a", e1), ("b", e2), ("c", e3)]
    assert rest == [w] and rest[0] is not w
    mem = a.envelop_cache[3]
    assert list(mem[:16]) == [2, 0, 0, 4096] + [0] * 12
    assert (mem[16:26] == 8191).all() and not mem[26:48].any()
    assert (mem[48:80] == 8191).all() and (mem[80:113] == 8191).all() and not mem[113:144].any()
    assert not mem[144:].any()


@pytest.mark.parametrize("sizes,slices", [
    ([0, 3], [slice(0, 0, 0), slice(0, 64, 6)]),
    ([1, 1], [slice(0, 64, 2), slice(64, 128, 2)]),
])
def test_envelope_small_sizes(sizes, slices):
    envs = [env(str(i), n) for i, n in enumerate(sizes)]
    cf.Assembler().extract_envelop(3, envs)
    assert [e.envelop_slice for e in envs] == slices


def test_envelope_at_the_end_of_memory():
    a = cf.Assembler()
    filler = env("f", (204736) // 2)
    last = env("l", 16, 1.0)
    a.extract_envelop(3, [filler, last])
    assert last.envelop_slice == slice(204736, 204800, 32)
    assert (a.envelop_cache[3][-16:] == 16383).all()
    with pytest.raises(ValueError, match="does not fit"):
        a.extract_envelop(3, [env("f", 204736 // 2), env("l", 17)])


def test_quantisation_and_caller_arrays_kept():
    samples = np.array([1.0, -1.0, 0.5, -0.5, 0.99999, 1e-5])
    e = cf.QInsEnvelop("e", samples)
    assert list(np.frombuffer(bytes(e), "<i2")) == [16383, -16383, 8191, -8191, 16382, 0]
    assert list(samples) == [1.0, -1.0, 0.5, -0.5, 0.99999, 1e-5]
    ints = cf.QInsEnvelop("i", np.array([1, -1, 0], dtype=np.int64))
    assert list(np.frombuffer(bytes(ints), "<i2")) == [16383, -16383, 0]


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf, 2.1, -2.01])
def test_unrepresentable_sample_names_the_record(bad):
    e = cf.QInsEnvelop("e", np.array([0.0, bad]))
    with pytest.raises(cf.AssemblyError) as err:
        bytes(e)
    assert "QInsEnvelop(tag='e'" in str(err.value) and "sample 1" in str(err.value)


def test_quantisation_follows_settings(config):
    e = cf.QInsEnvelop("e", np.array([1.0, 0.5]))
    cf.orv_config("envelope_quant", 8191)
    assert list(np.frombuffer(bytes(e), "<i2")) == [8191, 4095]
    cf.orv_config("envelope_dtype", np.int32)
    assert list(np.frombuffer(bytes(e), "<i4")) == [8191, 4095]
    with pytest.raises(ValueError, match="holds 2 values for 4 memory samples"):
        cf.Assembler().extract_envelop(3, [e])  # 32-bit samples do not fill 16-bit memory


class _RaisingItemSize:
    def __index__(self):
        raise ValueError("item size refused")


class _ReportedDtype:
    kind = "f"
    itemsize = _RaisingItemSize()


class _ArrayReportingDtype(np.ndarray):
    """An array whose dtype attribute is the user's object."""

    @property
    def dtype(self):
        return _ReportedDtype()


@pytest.mark.parametrize("convert", [
    lambda rec: bytes(rec),
    lambda rec: cf.Assembler().set_chnl_cmdq(3, [rec, cf.QInsEnd("x")]),
], ids=["bytes", "intake"])
def test_error_reading_the_samples_dtype_is_raised_where_it_happens(convert):
    rec = cf.QInsEnvelop("e", np.linspace(-0.5, 0.5, 64).view(_ArrayReportingDtype))
    with pytest.raises(ValueError, match="item size refused"):
        convert(rec)


class _UnmeasurableIndices:
    """What a replaced numpy.flatnonzero hands back: its length cannot be taken."""

    def __len__(self):
        raise ValueError("length refused")

    def __getitem__(self, i):
        return 0


def test_error_measuring_the_bad_samples_is_raised_where_it_happens(monkeypatch):
    monkeypatch.setattr(np, "flatnonzero", lambda a: _UnmeasurableIndices())
    rec = cf.QInsEnvelop("e", np.array([0.5, 0.25], dtype=np.float32))  # the generic route
    with pytest.raises(ValueError, match="length refused"):
        bytes(rec)


@pytest.mark.parametrize("content", [[0.5, 0.5], None, "abc"])
def test_envelope_type_refused(content):
    with pytest.raises(cf.AssemblyError) as e:
        bytes(cf.QInsEnvelop("e", content))
    assert str(e.value) == "The type of QInsEnvelop.envelop must be one of np.ndarray or wf.Waveform"


def test_waveform_content_when_present(waveforms, config):
    w = waveforms.Waveform(0.5, start=0.0, stop=4e-9)
    e = cf.QInsEnvelop("e", w)
    assert list(np.frombuffer(bytes(e), "<i2")) == [8191] * 32 and w.calls == [8e9]
    cf.orv_config("OUTSrate", 4e9)
    assert len(bytes(e)) == 32 and w.calls[-1] == 4e9
    with pytest.raises(cf.AssemblyError) as err:
        bytes(cf.QInsEnvelop("e", waveforms.Waveform(0.5, start=0.0)))
    assert str(err.value) == ("When the type of QInsEnvelop.envelop is wf.Waveform, "
                              "it must have start and stop attributes")
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [e, cf.QInsEnd("end")])
    assert e.envelop_slice == slice(0, 64, 32)


def test_waveform_object_refused_when_absent(waveforms, monkeypatch):
    monkeypatch.setattr(cf, "HAS_WAVEFORM", False)
    with pytest.raises(cf.AssemblyError, match="must be one of"):
        bytes(cf.QInsEnvelop("e", waveforms.Waveform(0.5, 0.0, 1e-9)))


# ---------------------------------------------------------------- timeline split


def test_split_of_an_empty_list():
    a = cf.Assembler()
    drive, probe, dsym, psym = a._link_wave(3, [])
    assert drive == [] and dsym == {}
    assert kinds(probe) == ["_QInsPWaitTrig", "_QInsPJump"] and probe[1].target == probe[0].tag
    assert psym == {probe[0].tag: 0, probe[1].tag: 1}
    assert a.capture_count[1] == [0] and a.capture_points[1] == [[]]


@pytest.mark.parametrize("delays,dkinds,pkinds", [
    ((0, 0), ["QInsWaitTrig"], ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPJump"]),
    ((2e-8, 1e-7), ["QInsWaitTrig", "QInsPlayZero"],
     ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPJump"]),
])
def test_split_of_a_trigger_wait(delays, dkinds, pkinds):
    a = cf.Assembler()
    a.set_drive_delay(3, delays[0])
    a.set_probe_delay(1, delays[1])
    drive, probe, dsym, psym = a._link_wave(3, [cf.QInsWaitTrig("w")])
    assert kinds(drive) == dkinds and kinds(probe) == pkinds
    assert a.capture_count[1] == [0, 0]
    assert dsym == {r.tag: i for i, r in enumerate(drive)} and psym == {r.tag: i for i, r in enumerate(probe)}
    if delays[0]:
        assert drive[1].width is a.da_delay[3] and probe[2].delay is a.ad_delay[1]


def test_split_of_captures_and_play():
    a = cf.Assembler()
    e = env("e", 100)
    caps = [cf.QInsCapture("c1", 3.2e-7), cf.QInsCapture("c2", 1.6e-7), cf.QInsCapture("c3", 4.8e-7)]
    play = cf.QInsPlayWave("p", "f", "e", 1.0, 0.0, 0.0)
    frame = cf.QInsFrame("f", 0.0)
    sym, rest = a.extract_envelop(3, [e, play, caps[0], cf.QInsWaitTrig("w"), caps[1], caps[2], frame])
    a.frame_symbol[3] = a.extract_frame(rest)
    a.envelop_symbol[3] = sym
    drive, probe, dsym, psym = a._link_wave(3, rest)
    assert a.capture_count[1] == [1, 2]
    assert a.capture_points[1] == [[20 * 1.6e-8], [10 * 1.6e-8, 30 * 1.6e-8]]
    pz = drive[1]
    assert type(pz) is cf.QInsPlayZero and pz.tag == "c1" and pz.width == 20 * 1.6e-8
    cap_copy = probe[2]
    assert type(cap_copy) is cf.QInsCapture and cap_copy.tag != "c1" and psym[cap_copy.tag] == 2 and dsym["c1"] == 1
    assert caps[0].tag == "c1"  # the caller's record is untouched
    played = drive[0]
    assert played.envelop_slice is e.envelop_slice and played.frame_idx == 0  # frame defined later
    assert type(probe[1]) is cf._QInsPTrigDelay and probe[1].delay == played.overhead == 1.6e-8


@pytest.mark.parametrize("rec,what", [
    (cf.QInsPlayWave("p", "nof", "noe", 1.0, 0.0, 0.0), "frame"),
    (cf.QInsPlayWave("p", "f", "noe", 1.0, 0.0, 0.0), "envelop"),
    (cf.QInsPlayWave("p", "e", "e", 1.0, 0.0, 0.0), "frame"),  # an envelope tag is no frame
    (cf.QInsPlayWave("p", "f", "f", 1.0, 0.0, 0.0), "envelop"),  # a frame tag is no envelope
    (cf.QInsResetF("r", "all"), "frame"),
    (cf.QInsIncPhase("i", 0.0, "other-channel-frame"), "frame"),
])
def test_missing_references(rec, what):
    a = cf.Assembler()
    a.set_chnl_cmdq(4, [cf.QInsFrame("other-channel-frame", 0.0)])
    with pytest.raises(cf.AssemblyError) as e:
        a.set_chnl_cmdq(3, [env("e", 4), cf.QInsFrame("f", 0.0), rec])
    assert str(e.value) == (f"The {what} tag required by instruction {rec!r} "
                            "does not exist in the instruction queue of channel 3")


# ---------------------------------------------------------------- merge and linking


def test_probe_delay_merge():
    a = cf.Assembler()
    w, c, j = cf._QInsPWaitTrig("w"), cf.QInsCapture("c", 1e-7), cf._QInsPJump("j", "w")
    q = [w, cf._QInsPTrigDelay("d0", 0.0), cf._QInsPTrigDelay("d1", 8e-9), c, cf._QInsPTrigDelay("d2", 0.0), j]
    new, sym = a._optimize_probe_q(q)
    assert [r is x for r, x in zip(new, [w, None, c, j])] == [True, False, True, True]
    assert type(new[1]) is cf._QInsPTrigDelay and new[1].delay == 8e-9 and new[1].tag not in ("d0", "d1")
    assert sym == {"w": 0, new[1].tag: 1, "c": 2, "j": 3}
    three, _ = a._optimize_probe_q([w] + [cf._QInsPTrigDelay(str(i), 1e-8) for i in range(3)] + [j])
    assert three[1].delay == 1e-8 + 1e-8 + 1e-8 and struct.unpack("<H", bytes(three[1])[:2])[0] == 2
    box = cf.QNumber()
    box.value = 2e-7
    boxed, _ = a._optimize_probe_q([cf._QInsPTrigDelay("b", box), j])
    assert boxed[0].delay == 2e-7 and type(boxed[0].delay) is float
    assert a._optimize_drive_q(q, sym) == (q, sym) and a._optimize_drive_q(q, sym)[0] is q


def test_link_jump():
    a = cf.Assembler()
    dq = [cf.QInsWait("a"), cf.QInsJump("j", "a"), cf.QInsJumpWithReg("r", 0, 1, "j")]
    pq = [cf._QInsPWaitTrig("pw"), cf._QInsPJump("pj", "pw")]
    out = a._link_jump(dq, pq, {"a": 0, "j": 1, "r": 2}, {"pw": 0, "pj": 1})
    assert out[0] is dq and out[1] is pq and (dq[1].ins_idx, dq[2].ins_idx, pq[1].ins_idx) == (0, 1, 0)
    with pytest.raises(KeyError, match="'a'"):
        a._link_jump(dq, pq, {}, {})
    with pytest.raises(TypeError, match="'drive_queue'"):
        a._link_jump(tuple(dq), pq, {}, {})


def test_divide_cmd_direct():
    a = cf.Assembler()
    drive, probe, dsym, psym = a.divide_cmd(3, [cf.QInsWait("x"), cf.QInsJump("j", "x"), cf.QInsEnd("e")])
    assert kinds(probe) == ["_QInsPWaitTrig", "_QInsPJump"] and drive[1].ins_idx == 0
    assert dsym == {"x": 0, "j": 1, "e": 2}


# ---------------------------------------------------------------- intake


@pytest.mark.parametrize("ch", [0, 1, 2, 9])
def test_intake_refuses_unknown_channel(ch):
    a = cf.Assembler()
    with pytest.raises(cf.AssemblyError) as e:
        a.set_chnl_cmdq(ch, [])
    assert str(e.value) == f"OUT channel {ch} does not exist"


def test_intake_of_an_empty_list():
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [])
    assert a.drive_cmdq[3] == [] and a.drive_symbol[3] == {}
    probe = a.probe_cmdq[1]
    assert kinds(probe) == ["_QInsPWaitTrig", "_QInsPJump"] and probe[1].ins_idx == 0
    assert a.probe_symbol[1] == {probe[0].tag: 0, probe[1].tag: 1}
    assert list(a.envelop_cache[3][:4]) == [2, 0, 0, 4096]


def test_intake_merges_probe_delay_and_links_jumps():
    a = cf.Assembler()
    a.set_probe_delay(1, 2e-7)
    cap = cf.QInsCapture("cap", 3.2e-7)
    e = env("e", 100)
    lst = [e, cf.QInsFrame("f", 0.0), cf.QInsWaitTrig("w"), cf.QInsPlayWave("p", "f", "e", 1.0, 0.0, 0.0),
           cf.QInsPlayZero("z", 1e-6), cap, cf.QInsJump("j", "cap"), cf.QInsEnd("end")]
    before = copy.deepcopy([r for r in lst if r is not e])
    a.set_chnl_cmdq(3, lst)
    assert kinds(a.probe_cmdq[1]) == ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPTrigDelay", "QInsCapture",
                                      "_QInsPJump"]
    merged = a.probe_cmdq[1][2]
    assert merged.delay == 0 + 2e-7 + 1.6e-8 + 250 * 4e-9
    drive = a.drive_cmdq[3]
    assert drive[4].tag == "cap" and drive[5].ins_idx == 4
    assert a.raw_cmdq[3] is lst and [r for r in lst if r is not e] == before
    assert a.envelop_symbol[3] == {"e": e} and a.frame_symbol[3]["f"] is drive[0]
    # the same list taken in again gives equal queues
    a.set_chnl_cmdq(3, lst)
    assert a.drive_cmdq[3] == drive and a.drive_cmdq[3] is not drive


def snapshot(a, envelopes=()):
    state = {f: {k: (v, copy.copy(v)) for k, v in getattr(a, f).items()} for f in FIELDS if f != "ch_map"}
    mem = {k: v.copy() for k, v in a.envelop_cache.items()}
    slices = [e.envelop_slice for e in envelopes]
    return state, mem, slices


def assert_unchanged(a, snap, envelopes=()):
    state, mem, slices = snap
    for f, entries in state.items():
        now = getattr(a, f)
        assert list(now) == list(entries), f
        for k, (obj, shallow) in entries.items():
            assert now[k] is obj, (f, k)
            if isinstance(obj, (list, dict)):
                assert obj == shallow, (f, k)
    for k, v in mem.items():
        assert (a.envelop_cache[k] == v).all(), k
    assert [e.envelop_slice for e in envelopes] == slices


class SliceRefused(cf.QInsEnvelop):
    """An envelope whose new place cannot be recorded on it."""

    def __setattr__(self, name, value):
        if name == "envelop_slice" and "armed" in self.__dict__:
            raise RuntimeError("slice refused")
        object.__setattr__(self, name, value)


def slice_refused(tag, n):
    rec = SliceRefused(tag, np.full(n, 0.25))
    rec.armed = True
    return rec


BAD_LISTS = {
    "missing frame": ([cf.QInsIncPhase("i", 0.0, "nope")], cf.AssemblyError),
    "missing envelope": ([cf.QInsFrame("f", 0.0), cf.QInsPlayWave("p", "f", "nope", 1.0, 0.0, 0.0)],
                         cf.AssemblyError),
    "memory overflow": ([cf.QInsEnvelop("big", np.zeros(102400))], ValueError),
    "bad sample": ([cf.QInsEnvelop("nan", np.array([np.nan]))], cf.AssemblyError),
    "bad envelope type": ([cf.QInsEnvelop("lst", [0.1])], cf.AssemblyError),
    "missing jump target": ([cf.QInsJump("j", "nowhere")], KeyError),
    "envelope as jump target": ([cf.QInsJump("j", "e1")], KeyError),
    "not a list": ((cf.QInsWait("w"),), TypeError),
    "envelope place not recordable": ([slice_refused("sr", 30)], RuntimeError),
}


@pytest.mark.parametrize("case", list(BAD_LISTS))
def test_failed_intake_changes_nothing(case):
    a = cf.Assembler()
    a.set_probe_delay(1, 1e-7)
    e1, e2 = env("e1", 40), env("e2", 70)
    good = [e1, cf.QInsFrame("f", 1e6), cf.QInsCapture("c", 1e-7), cf.QInsWaitTrig("w"),
            cf.QInsPlayWave("p", "f", "e1", 0.5, 0.0, 0.0), cf.QInsEnd("end")]
    a.set_chnl_cmdq(3, good)
    bad, exc = BAD_LISTS[case]
    if isinstance(bad, list):
        bad = [e2, cf.QInsCapture("c2", 2e-7), cf.QInsWaitTrig("w2")] + bad
    snap = snapshot(a, [e1, e2])
    arrays = a.assemble()
    with pytest.raises(exc):
        a.set_chnl_cmdq(3, bad)
    assert_unchanged(a, snap, [e1, e2])
    again = a.assemble()
    for before, after in zip(arrays, again):
        assert all((before[k] == after[k]).all() for k in before)


def test_groups_share_the_last_probe_queue():
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [cf.QInsCapture("c", 1e-7), cf.QInsEnd("e")])
    counts3 = a.capture_count[1]
    a.set_chnl_cmdq(4, [cf.QInsEnd("e")])
    assert a.capture_count[1] == [0] and a.probe_count(1) == 0 and counts3 == [1]
    assert "QInsCapture" not in kinds(a.probe_cmdq[1])


def test_drive_delay_box_is_followed_until_assemble():
    a = cf.Assembler()
    a.set_drive_delay(3, 2e-8)
    a.set_chnl_cmdq(3, [cf.QInsWaitTrig("w"), cf.QInsEnd("e")])
    assert kinds(a.drive_cmdq[3]) == ["QInsWaitTrig", "QInsPlayZero", "QInsEnd"]
    row = a.assemble()[1][1][0]
    assert row[8 + 1] == 5 << 16  # idle count 5 at byte 6 of word 1
    a.set_drive_delay(3, 4e-8)
    assert a.assemble()[1][1][0][9] == 10 << 16
    a.set_drive_delay(4, 1e-8)  # made non-zero after the intake: nothing added
    a.set_chnl_cmdq(5, [cf.QInsWaitTrig("w")])
    assert kinds(a.drive_cmdq[4]) == []


# ---------------------------------------------------------------- assemble


def test_assemble_fresh():
    a = cf.Assembler()
    envs, drive, probe = a.assemble()
    assert list(envs) == list(drive) == list(probe) == [1, 2]
    assert drive[1].shape == (6, 81920) and drive[1].dtype == np.uint32 and not drive[1].any()
    assert envs[2].shape == (6, 102400) and envs[2].dtype == np.int16 and not envs[2].any()
    assert probe[1].dtype == np.int32 and probe[1].shape == (0,)
    assert (a.probe_points(1), a.longest_points(1), a.probe_count(1), a.probe_list(1), a.trigger_count(1)) == \
        (0, 0, 0, [], -1)


def test_assemble_values_and_independence():
    a = cf.Assembler({7: [1, 2], 8: []})
    j = cf.QInsPlayZero("z", 2e-8)
    a.set_chnl_cmdq(2, [cf.QInsEnd("e"), j])
    envs, drive, probe = a.assemble()
    assert list(drive[7][1][:16]) == [248, 0, 0, 0, 0, 0, 0, 0, 0x44, 5 << 16, 0, 0, 0, 0, 0, 0]
    assert not drive[7][0].any() and not envs[7][0].any() and list(envs[7][1][:4]) == [2, 0, 0, 4096]
    assert drive[8].shape == (0, 81920) and envs[8].shape == (0, 102400) and envs[8].dtype == np.int16
    assert list(probe) == [7, 8] and probe[8].shape == (0,)
    jump = list(probe[7][-4:])
    assert jump == [0, 0, 0, 3 << 16]
    again = a.assemble()
    assert all((again[1][k] == drive[k]).all() for k in drive) and again[1][7] is not drive[7]
    a.set_chnl_cmdq(2, [])
    assert drive[7][1][0] == 248 and envs[7][1][0] == 2


def test_probe_jump_word_values():
    a = cf.Assembler({1: [2]})
    pj = cf._QInsPJump("j", "x")
    pj.ins_idx = 5
    a.probe_cmdq[1] = [pj]
    assert list(a.assemble()[2][1]) == [0, 0, 5, 3 * 65536]


def test_drive_row_capacity():
    a = cf.Assembler({1: [2]})
    a.drive_cmdq[2] = [cf.QInsEnd(str(i)) for i in range(10240)]
    row = a.assemble()[1][1][0]
    assert (row[::8] == 248).all()
    a.drive_cmdq[2].append(cf.QInsEnd("x"))
    with pytest.raises(ValueError, match="needs 81928 values"):
        a.assemble()


def test_assemble_passes_packing_errors():
    a = cf.Assembler({1: [2]})
    a.set_chnl_cmdq(2, [cf.QInsMov("m", 0, -1)])
    with pytest.raises(struct.error):
        a.assemble()


def test_capture_queries():
    a = cf.Assembler()
    a.set_chnl_cmdq(5, [cf.QInsCapture("a", 3.2e-7), cf.QInsCapture("b", 1.6e-7), cf.QInsWaitTrig("w"),
                        cf.QInsCapture("c", 4.8e-7), cf.QInsCapture("z", 4e-9)])
    w = [20 * 1.6e-8, 10 * 1.6e-8, 30 * 1.6e-8]
    assert a.probe_count(1) == 4 and a.trigger_count(1) == 1
    assert a.probe_list(1) == w and a.longest_points(1) == w[2]
    assert a.probe_points(1) == (w[0] + w[1] + 0.0) + (w[2] + 0.0)
    with pytest.raises(KeyError):
        a.longest_points(3)
    a.set_chnl_cmdq(6, [cf.QInsEnd("e")])
    assert (a.trigger_count(1), a.probe_count(1), a.probe_points(1), a.longest_points(1)) == (0, 0, 0, 0)


# ---------------------------------------------------------------- end to end, own classes vs subclasses


@pytest.mark.parametrize("ch_map,channels", [(None, [(3, 1), (4, 1), (12, 2)]), ({10: [20, 21], 11: [22]},
                                                                                  [(20, 10), (22, 11)])])
def test_end_to_end_own_classes_and_subclasses_pack_alike(ch_map, channels):
    results = []
    for make in (own, sub):
        a = cf.Assembler(copy.deepcopy(ch_map))
        a.set_drive_delay(channels[0][0], 8e-9)
        a.set_probe_delay(channels[0][1], 4.8e-8)
        for i, (da, _) in enumerate(channels):
            a.set_chnl_cmdq(da, program(make, i))
        results.append(a.assemble())
        if make is own:
            da, ad = channels[0]
            drive = a.drive_cmdq[da]
            assert [r.ins_idx for r in drive if hasattr(r, "target")] == [
                a.drive_symbol[da]["p0"], a.drive_symbol[da]["c0"], a.drive_symbol[da]["w0"]]
            row = results[-1][1][ad][0]
            assert row[8 * len(drive):].sum() == 0 and row[: 8 * len(drive)].any()
    (e1, d1, p1), (e2, d2, p2) = results
    for x, y in ((e1, e2), (d1, d2), (p1, p2)):
        assert list(x) == list(y)
        for k in x:
            assert x[k].dtype == y[k].dtype and np.array_equal(x[k], y[k]), k


def test_subclass_protocol_is_used():
    class Loud(cf.QInsWait):
        def _pack_cmd(self):
            return [0xF8, 1, 2, 3, 4, 5, 6, 7, 8]

    a = cf.Assembler({1: [2]})
    a.set_chnl_cmdq(2, [Loud("l")])
    assert list(a.assemble()[1][1][0][:6]) == [0xF8 | (1 << 8) | (2 << 16), 3 << 16, 4 << 16, 5 | (6 << 16), 7, 8]


# ---------------------------------------------------------------- odd field values: both paths agree


def _box(v):
    b = cf.QNumber()
    b.value = v
    return b


ODD = [0, 1, -1, 3, 255, 2**32, 2**70, -2**70, 1.5, -0.0, 0.99999, float("nan"), float("inf"), True, "x", None,
       np.int64(3), np.float64(0.25), _box(1e-7), _box("x"), slice(0, 64, 2), slice(None, 64), {"all": 1}, {}]

ODD_FIELDS = {
    "drive": [
        (lambda: cf.QInsFrame("t", 1e8), ["freq", "frame_idx"]),
        (lambda: cf.QInsIncPhase("t", 1.0, "f"), ["phase", "frame_idx"]),
        (lambda: cf.QInsResetF("t", "all", "f"), ["type", "frame_idx", "type2head"]),
        (lambda: cf.QInsMov("t", 1, 2), ["reg", "value", "type", "type2head"]),
        (lambda: cf.QInsPlayZero("t", 1e-7), ["width"]),
        (lambda: with_slice(cf.QInsPlayWave("t", "f", "e", 0.5, 1e6, 0.1)),
         ["amp", "attach_freq", "attach_phase", "frame_idx", "envelop_slice"]),
        (lambda: cf.QInsJump("t", "x"), ["ins_idx"]),
        (lambda: cf.QInsJumpWithReg("t", 1, 2, "x"), ["reg", "value", "ins_idx"]),
        (lambda: cf.QInsJumpWithJudge("t", 1, 1, "x"), ["value", "mask", "ins_idx"]),
    ],
    "probe": [
        (lambda: cf._QInsPTrigDelay("t", 1e-7), ["delay", "ch_flag"]),
        (lambda: cf._QInsPJump("t", "x"), ["ins_idx"]),
        (lambda: cf.QInsCapture("t", 6.4e-8, 1.6e-8), ["width", "probe_delay", "ch_flag"]),
    ],
}


def with_slice(rec):
    rec.envelop_slice = slice(64, 320, 200)
    return rec


def outcome(fn):
    try:
        return fn()
    except Exception as e:  # the kind of failure is what must agree
        return type(e)


def packed_by_assemble(rec, side):
    a = cf.Assembler({1: [2]})
    if side == "drive":
        a.drive_cmdq[2] = [rec]
        return a.assemble()[1][1][0].tobytes()[:32]
    a.probe_cmdq[1] = [rec]
    return a.assemble()[2][1].tobytes()


@pytest.mark.parametrize("side,make,fld", [(s, m, f) for s, lst in ODD_FIELDS.items() for m, fs in lst for f in fs])
def test_odd_values_pack_alike_on_both_paths(side, make, fld):
    for v in ODD:
        rec = make()
        setattr(rec, fld, v)
        direct = outcome(lambda: bytes(rec))
        fast = outcome(lambda: packed_by_assemble(rec, side))
        assert direct == fast, (fld, v, direct, fast)
