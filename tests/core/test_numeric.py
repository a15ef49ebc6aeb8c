"""The C++ numerics against the interpreter itself."""
import math
import re
import random
import struct

import pytest

from velmora import _testhooks as core


def _doubles():
    rnd = random.Random(1234)
    special = [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.1, 1e16, 1e15, 9999999999999998.0,
               1e-4, 1e-5, 1.5e-5, 123456789012345678.0, 1e22, 1e23, 5e-324, 2.2250738585072014e-308,
               1.7976931348623157e308, 0.30000000000000004, 100.0, 1234567890123456.0, 12345678901234567.0,
               4294967296.0, 0.9313225746154785, 2.7939677238464355, 5.587935447692871, 32767.0,
               2 ** 52 + 0.5, 2 ** 53, -(2 ** 63), 2 ** 63, 4503599627370495.5, 0.49999999999999994]
    special = [float(x) for x in special]
    out = special + [-x for x in special]
    for _ in range(20000):
        out.append(struct.unpack("<d", rnd.getrandbits(64).to_bytes(8, "little"))[0])
    for _ in range(5000):
        out.append(rnd.uniform(-1e6, 1e6))
        out.append(round(rnd.uniform(-1e4, 1e4)) + 0.5)
        out.append(rnd.randint(-10 ** 6, 10 ** 6) / 1000)
    # whole and half-whole values of every size, around 2^51 and 2^52 too
    for bits in range(0, 56):
        for _ in range(40):
            m = rnd.getrandbits(bits)
            out += [m / 2, -m / 2, m + 0.25, m / 4 + 0.5]
    for e in (50, 51, 52, 53):
        for d in (-2, -1.5, -1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 1, 1.5, 2):
            out.append(2.0 ** e + d)
    return out


DOUBLES = _doubles()


def test_float_text_matches_repr_and_str():
    for x in DOUBLES:
        assert core.float_str(x) == repr(x) == str(x), x
    for x in (math.inf, -math.inf, math.nan):
        assert core.float_str(x) == repr(x)


def test_round_half_even_matches_round():
    for x in DOUBLES:
        if math.isfinite(x):
            assert core.round_half_even(x) == round(x), x


def test_trunc_matches_int():
    for x in DOUBLES:
        if math.isfinite(x):
            assert core.trunc(x) == int(x), x


@pytest.mark.parametrize("fn", [core.round_half_even, core.trunc])
@pytest.mark.parametrize("value, exc", [(math.inf, OverflowError), (-math.inf, OverflowError), (math.nan, ValueError)])
def test_non_finite_raise_like_round(fn, value, exc):
    with pytest.raises(exc) as got:
        fn(value)
    with pytest.raises(exc) as want:
        round(value)
    assert str(got.value) == str(want.value)


def test_floor_division_and_modulo():
    rnd = random.Random(7)
    ints = [0, 1, -1, 2, -2, 7, -7, 3, -3, 2 ** 62, -(2 ** 63), 2 ** 63 - 1] + [rnd.randint(-10 ** 12, 10 ** 12) for _ in range(3000)]
    for a in ints:
        for b in (1, -1, 2, -2, 3, -3, 7, -7, 256, -256, rnd.randint(-10 ** 6, 10 ** 6) or 5):
            if a == -(2 ** 63) and b == -1:
                assert core.floordiv_int(a, b) is None
                continue
            assert core.floordiv_int(a, b) == a // b
            assert core.floormod_int(a, b) == a % b
    assert core.floordiv_int(5, 0) is None
    floats = [0.0, -0.0, 1.0, -1.0, 7.5, -7.5, 0.1, -0.1, 1e300, -1e-300] + [rnd.uniform(-1e5, 1e5) for _ in range(2000)]
    for a in floats:
        for b in (1.0, -1.0, 0.3, -0.3, 2.5, -2.5, 1e-3, rnd.uniform(-100, 100)):
            assert repr(core.floordiv_float(a, b)) == repr(a // b), (a, b)
            assert repr(core.floormod_float(a, b)) == repr(a % b), (a, b)
    assert core.floordiv_float(1.0, 0.0) is None


def _py_freq_word(f):
    return round(f / 2.5e8 * 4294967296 / 32)


def _py_phase_word(p):
    return round(p / (2 * math.pi) * 4294967296 / 32)


@pytest.mark.parametrize("freq, word", [
    (0, 0), (1e8, 53687091), (5e7, 26843546), (-1e8, -53687091), (2.5e8, 2 ** 27), (4e9, 2 ** 31),
    (0.9313225746154785, 0), (2.7939677238464355, 2), (5.587935447692871, 3),
])
def test_frame_frequency_word(freq, word):
    assert core.frame_freq_word(freq) == word == _py_freq_word(freq)


@pytest.mark.parametrize("phase, word", [
    (0, 0), (math.pi / 2, 2 ** 25), (math.pi, 2 ** 26), (-math.pi / 2, -(2 ** 25)), (2 * math.pi, 2 ** 27),
    (1.0, 21361415),
])
def test_frame_phase_word(phase, word):
    assert core.frame_phase_word(phase) == word == _py_phase_word(phase)


def test_frame_words_random_against_python():
    rnd = random.Random(99)
    for _ in range(5000):
        f = rnd.uniform(-5e9, 5e9)
        p = rnd.uniform(-100, 100)
        assert core.frame_freq_word(f) == _py_freq_word(f)
        assert core.frame_phase_word(p) == _py_phase_word(p)
    with pytest.raises(OverflowError):
        core.frame_freq_word(math.inf)
    with pytest.raises(ValueError):
        core.frame_phase_word(math.nan)


def test_tags_are_distinct_lower_hex_and_differ_after_fork():
    import os
    tags = [core.next_tag() for _ in range(200000)]
    assert len(set(tags)) == len(tags)
    assert all(re.fullmatch(r"[0-9a-f]{10}", t) for t in tags[:1000])
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.write(w, " ".join(core.next_tag() for _ in range(1000)).encode())
        os._exit(0)
    os.close(w)
    child = set()
    with os.fdopen(r) as f:
        child = set(f.read().split())
    os.waitpid(pid, 0)
    parent = {core.next_tag() for _ in range(1000)}
    assert len(child) == 1000
    assert not child & parent
    assert not child & set(tags)
