"""Value limits: envelope peak and total length, frame frequency, play amplitude and length, capture width."""
import math

import numpy as np
import pytest

from velmora.orvix import _checkers, _errors
from velmora.orvix._checkers import CapiChecker, EnvelopeChecker, FmsiChecker, PlyChecker

PEAK = "Envelope amplitude is more than 1"
TOTAL = "The total length of the envelope is more than 131072 points"
FREQ = "Additional frequencies exceed 10GHz"
AMP = "Play-Wave has a playback amplitude of more than 1"
LENGTH = "The play-wave length is less than 2"
WIDTH = "capi acq_time is not divisible"


def found(entries):
    return [(e[0], e[2]) for e in entries]


# ---- envelopes ----

@pytest.mark.parametrize("values, over", [
    ([0.5, 1.0, -1.0], False),
    ([0.0, 1.0001], True),
    ([-1.5, 0.0], True),
    ([0.0, math.nan, 0.0], True),    # a value that is no number is no amplitude within the limit
    ([math.inf], True),
    ([], False),                     # no values: no peak
])
def test_envelope_peak(ir, values, over):
    nop, env = ir.nop(), ir.envelope(values)
    items = [nop, env, ir.stop()]
    out, entries = EnvelopeChecker().check_ir(items)
    assert out == [items[0], items[2]]
    assert found(entries) == ([(PEAK, env)] if over else [])
    if over:
        assert entries[0][1] is nop and entries[0][3] is items[2] and entries[0][4] is _errors.PlayError


@pytest.mark.parametrize("dtype", [np.float32, np.int16, np.complex128])
def test_envelope_peak_of_other_arrays(dtype):
    env = _checkers.IREnvelope(np.zeros(4))
    env.envelope = np.array([0, 2, 0, 0], dtype=dtype)
    assert found(EnvelopeChecker().check_ir([env])[1]) == [(PEAK, env)]
    env.envelope = np.array([0, 1, 0, 0], dtype=dtype)[::2]   # strided
    assert EnvelopeChecker().check_ir([env])[1] == []


def test_envelope_total_length_and_order_of_entries(ir):
    a, b = ir.envelope(np.full(65536, 2.0)), ir.envelope(np.zeros(65536))
    nop = ir.nop()
    items = [a, nop, b]
    out, entries = EnvelopeChecker().check_ir(items)
    assert out == [nop]
    assert found(entries) == [(PEAK, a)]                     # exactly 131072 values pass
    c = ir.envelope(np.zeros(1))
    items = [a, nop, b, c, ir.envelope(np.full(3, -3.0))]
    _, entries = EnvelopeChecker().check_ir(items)
    assert [e[0] for e in entries] == [PEAK, PEAK, TOTAL + ": the kernel's envelopes hold 131076 samples in all, "
                                                        "the envelope memory at most 131072"]
    assert entries[2][1:4] == [a, nop, b]                     # the total is reported at position 1
    assert EnvelopeChecker().check_ir([ir.envelope(np.zeros(131073))])[1] == []  # no position 1


def test_envelope_with_i_and_q_counts_both_blocks():
    env = _checkers.IREnvelope(np.zeros(65537), np.r_[np.zeros(65536), 1.5])
    assert len(env) == 131074
    _, entries = EnvelopeChecker().check_ir([_checkers.IRNop(), env])
    assert [e[0] for e in entries] == [PEAK, TOTAL + ": the kernel's envelopes hold 131074 samples in all, the "
                                             "envelope memory at most 131072"]


def test_envelopes_inside_groups_are_left_alone(ir):
    inner = ir.envelope([5.0])
    group = ir.wtg(inner)
    items = [group, ir.nop()]
    out, entries = EnvelopeChecker().check_ir(items)
    assert out == items and out is not items          # a new list even when nothing is taken out
    assert group.ir_sub == [inner] and entries == []


# ---- frames ----

@pytest.mark.parametrize("freq, over", [(1e10, False), (10 ** 10, False), (1.0000001e10, True), (10 ** 10 + 1, True),
                                        (10 ** 40, True), (-1e12, False), (math.nan, True), (np.float64(2e10), True),
                                        (np.float64(math.nan), True)])
def test_frame_frequency(ir, freq, over):
    f = ir.frame(freq)
    items = [ir.nop(), f]
    out, entries = FmsiChecker().check_ir(items)
    assert out is items
    assert found(entries) == ([(FREQ, f)] if over else [])


def test_frame_in_a_group_has_its_group_neighbours(ir):
    f = ir.frame(2e10)
    sub = [ir.nop(), f]
    top = [ir.frame(3e10), ir.wtg(*sub), ir.frame(4e10)]
    _, entries = FmsiChecker().check_ir(top)
    assert [e[2] for e in entries] == [top[0], f, top[2]]     # the group's entry at the place of its owner
    assert entries[1][1] is sub[0] and entries[1][3] is None


# ---- plays ----

@pytest.mark.parametrize("amp, samples, expected", [
    (1.0, 64, []),
    (1.00001, 64, [AMP]),
    (-2.0, 64, []),                     # a negative amplitude is never reported
    (2.0, 32, [AMP, LENGTH]),            # both, amplitude first
    (1.0, 63, [LENGTH]),
    (math.nan, 64, [AMP]),
    (-math.inf, 64, []),
])
def test_play_table(ir, amp, samples, expected):
    p = ir.play(samples, amp)
    items = [p]
    out, entries = PlyChecker().check_ir(items)
    assert out is items and [e[0] for e in entries] == expected
    assert all(e[2] is p and e[4] is _errors.PlayError and e[5] == "0x1000" for e in entries)


def test_plays_in_groups_and_the_complex_play(ir):
    inner = ir.play(64, 3.0)
    sub = [ir.nop(), inner, ir.nop()]
    cplay = ir.play(16, 5.0, cls=ir.IRPlaycImm)
    top = [ir.play(64, 2.0), ir.wtg(*sub), cplay, ir.play(64, 4.0)]
    _, entries = PlyChecker().check_ir(top)
    assert [e[2] for e in entries] == [top[0], inner, top[3]]
    assert entries[1][1] is sub[0] and entries[1][3] is sub[2]


class FloatLength(_checkers.IRPlayImm):
    """A play whose timing members are not plain ints."""

    def __init__(self, wait_time):
        super().__init__(0, _checkers.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)
        self._w = wait_time

    @property
    def wait_time(self):
        return self._w


@pytest.mark.parametrize("wait_time, short", [(3.99, True), (4.0, False), (math.nan, True), (math.inf, False),
                                              (2 ** 80, False), (-(2 ** 80), True)])
def test_play_length_of_overridden_wait_time(wait_time, short):
    _, entries = PlyChecker().check_ir([FloatLength(wait_time)])
    assert [e[0] for e in entries] == ([LENGTH] if short else [])


# ---- captures ----

@pytest.mark.parametrize("width, bad", [
    (1.6e-8, False), (3.2e-8, False), (2e-6, False), (4.096e-6, False), (0, False), (1.28e-7, False),
    (2.4e-8, True), (1e-8, True), (1e-6, True), (1.2e-7, True),       # 119.99999999999999 ns rounds to 120
    (math.nan, True), (math.inf, True), (1e300, True), (1e290, False), (np.float64(1e-8), True), (np.float64(math.nan), True),
    (16, False), (-1.6e-8, False), (-1e-8, True),
])
def test_capture_width(ir, width, bad):
    c = ir.capture(width)
    items = [c]
    out, entries = CapiChecker().check_ir(items)
    assert out is items
    assert [(e[0], e[2], e[4]) for e in entries] == ([(width_message(width), c, _errors.CaptureError)] if bad else [])


def width_message(width):
    """The capture-width finding: the given text, the divisor, the width and the whole nanoseconds it counts."""
    try:
        tail = f" is {round(width * 1e9)} ns"
    except (ValueError, OverflowError):  # nan, inf: no whole number of nanoseconds
        tail = ""
    return f"{WIDTH} by 16 ns: the acquisition width {width} s{tail}"


@pytest.mark.parametrize("width, text", [
    (2.4e-8, "capi acq_time is not divisible by 16 ns: the acquisition width 2.4e-08 s is 24 ns"),
    (1.2e-7, "capi acq_time is not divisible by 16 ns: the acquisition width 1.2e-07 s is 120 ns"),
    (-1e-8, "capi acq_time is not divisible by 16 ns: the acquisition width -1e-08 s is -10 ns"),
    (math.nan, "capi acq_time is not divisible by 16 ns: the acquisition width nan s"),
])
def test_capture_width_message_names_the_divisor_and_the_width(ir, width, text):
    _, entries = CapiChecker().check_ir([ir.capture(width)])
    assert [e[0] for e in entries] == [text]


def test_capture_in_a_group_has_its_group_neighbours(ir):
    c = ir.capture(1e-8)
    sub = [ir.nop(), c, ir.nop()]
    _, entries = CapiChecker().check_ir([ir.capture(1e-8), ir.wtg(*sub)])
    assert entries[1][1:4] == [sub[0], c, sub[2]]


def test_check_envelope_and_check_ply_functions(ir):
    env = ir.envelope([0.0, 2.0, 0.0])
    error = []
    got = _checkers.check_envelope([env], 0, error)
    assert got == (error, 3) and got[0] is error and len(error) == 1
    p = ir.play(32, 2.0)
    assert len(_checkers.check_ply([p], 0, error)) == 3


def test_class_patched_at_run_time_is_read_through_the_protocol(monkeypatch):
    play = _checkers.IRPlayImm(0, _checkers.IREnvelope(np.zeros(64)), 0.5, 0, 0, 0)
    play.envelope.envelope_slice = slice(0, 64, 1)
    assert PlyChecker().check_ir([play])[1] == []
    monkeypatch.setattr(_checkers.IRPlayImm, "amp", property(lambda self: 40000.0), raising=False)
    monkeypatch.setattr(_checkers.IRPlayImm, "wait_time", property(lambda self: 3))
    assert [e[0] for e in PlyChecker().check_ir([play])[1]] == [AMP, LENGTH]
