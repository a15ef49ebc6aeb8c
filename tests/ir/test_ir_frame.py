"""IRFrame: fields, timing and the "fmsi" line."""
import math
from fractions import Fraction

import numpy as np
import pytest

from velmora.orvix._ir import IRFrame, PreIR

P27 = 2 ** 27


def words(freq=0, phase=0, idx=0):
    text = str(IRFrame(freq, phase, idx))
    mnemonic, mask, f, p = text.split(" ")
    assert mnemonic == "fmsi" and mask.startswith("0b")
    return mask[2:], int(f), int(p)


def test_fields_and_timing():
    f = IRFrame(1.5, "ph", [1], kernel="k")
    assert isinstance(f, PreIR)
    assert (f.freq, f.phase, f.idx, f.kernel) == (1.5, "ph", [1], "k")
    assert f.real_wait_time == 6 and f.overhead == 2 and f.wait_time == 6
    assert list(vars(f)) == ["tag", "real_wait_time", "line", "kernel", "index_map", "freq", "phase", "idx"]
    g = IRFrame(idx=1, phase=0, freq=0)
    assert g.idx == 1
    with pytest.raises(TypeError):
        IRFrame(0, 0)
    with pytest.raises(TypeError):
        IRFrame(0, 0, 0, 0)
    with pytest.raises(TypeError):
        IRFrame(0, 0, 0, idx=1)


def test_zero_frame_text():
    assert str(IRFrame(0, 0, 0)) == "fmsi 0b00000000000000000000000000000001 0 0"


@pytest.mark.parametrize("freq, word", [
    (1e8, round(0.4 * P27)), (5e7, round(0.2 * P27)), (-1e8, -round(0.4 * P27)), (2.5e8, P27), (4e9, 2 ** 31),
    (0.9313225746154785, 0), (2.7939677238464355, 2), (5.587935447692871, 3), (100000000, 53687091),
    (np.float64(1e8), 53687091), (Fraction(1, 1), 1), (True, 1),
])
def test_frequency_word(freq, word):
    assert words(freq=freq)[1] == word == round(freq / 2.5e8 * 4294967296 / 32)


@pytest.mark.parametrize("phase, word", [
    (math.pi / 2, 2 ** 25), (math.pi, 2 ** 26), (-math.pi / 2, -(2 ** 25)), (2 * math.pi, P27),
    (1.0, round(P27 / (2 * math.pi))), (1, round(P27 / (2 * math.pi))), (np.float32(1.0), None),
])
def test_phase_word(phase, word):
    expected = round(phase / (2 * math.pi) * 4294967296 / 32)
    assert words(phase=phase)[2] == expected
    assert word is None or word == expected


def test_phase_one_rounds_up():
    raw = 1.0 / (2 * math.pi) * 4294967296 / 32
    assert raw % 1 > 0.5 and words(phase=1.0)[2] == math.ceil(raw)


@pytest.mark.parametrize("idx, digits", [(0, 32), (3, 32), (16, 32), (31, 32), (32, 33), (63, 64), (100, 101)])
def test_frame_mask(idx, digits):
    mask = words(idx=idx)[0]
    assert len(mask) == digits and mask == format(1 << idx, "032b")
    assert mask[-1 - idx] == "1" and mask.count("1") == 1


@pytest.mark.parametrize("kwargs, exc", [
    ({"idx": -1}, ValueError), ({"idx": 1.0}, TypeError), ({"idx": None}, TypeError),
    ({"idx": IRFrame(0, 0, 0)}, TypeError), ({"freq": "1"}, TypeError), ({"phase": None}, TypeError),
    ({"freq": math.inf}, OverflowError), ({"phase": -math.inf}, OverflowError), ({"freq": math.nan}, ValueError),
    ({"phase": math.nan}, ValueError), ({"freq": 10 ** 400}, OverflowError),
])
def test_errors_arise_when_the_text_is_made(kwargs, exc):
    args = {"freq": 0, "phase": 0, "idx": 0, **kwargs}
    f = IRFrame(**args)
    with pytest.raises(exc):
        str(f)


def test_error_messages_match_the_interpreter():
    with pytest.raises(ValueError) as got:
        str(IRFrame(math.nan, 0, 0))
    with pytest.raises(ValueError) as want:
        round(math.nan)
    assert str(got.value) == str(want.value)
    with pytest.raises(ValueError, match="negative shift count"):
        str(IRFrame(0, 0, -1))


def test_text_follows_field_changes():
    f = IRFrame(0, 0, 0)
    f.idx = 2
    f.freq = 2.5e8
    assert str(f) == f"fmsi 0b{'1' + '00':0>32} {P27} 0"
