"""Envelope shape generators, with and without the waveform package."""
import math

import numpy as np
import pytest

from velmora.compiler import brisq as bq

MISSING = ('This interface depends on the waveforms library, which can be installed using the '
           '"pip install wavesforms" command')


def test_gaussian_computed_without_the_package():
    ch = bq.InsChannel()
    env = ch.evlp_gaussian(100e-9)
    s = env.content
    assert ch.e_set == {0: env} and s.dtype == np.float64 and s.shape == (801,)
    assert s[400] == pytest.approx(1.0) and s[0] == pytest.approx(0.0625) and s[800] == pytest.approx(0.0625)
    np.testing.assert_allclose(s, s[::-1], rtol=0, atol=1e-15)
    # the shape and time axis as the description gives them
    t = np.linspace(-50e-9, 50e-9, 801)
    sig = 100e-9 / (4 * np.sqrt(np.log(2)))
    np.testing.assert_allclose(s, np.exp(-(t / sig) ** 2), rtol=1e-14, atol=0)
    # half maximum at a quarter width
    assert s[200] == pytest.approx(0.5)
    assert ch.evlp_gaussian(100e-9, 1e9).content.shape == (101,)


@pytest.mark.parametrize("width,rate,n", [(0.75, 2, 2), (1.25, 2, 4), (1, 2, 3), (0, 8e9, 1), (-0.5, 2, 0)])
def test_gaussian_sample_count_rounds_half_to_even(width, rate, n):
    assert bq.InsChannel().evlp_gaussian(width, rate).content.shape == (n,)


def test_gaussian_bad_counts():
    ch = bq.InsChannel()
    with pytest.raises(ValueError, match="must be non-negative"):
        ch.evlp_gaussian(-1.0, 2)
    with pytest.raises(ValueError):
        ch.evlp_gaussian(float("nan"))
    with pytest.raises(OverflowError):
        ch.evlp_gaussian(float("inf"))
    with pytest.raises(MemoryError):
        ch.evlp_gaussian(1e6, 1e12)
    with pytest.raises(TypeError):
        ch.evlp_gaussian("1e-7")
    assert ch.e_set == {}


@pytest.mark.parametrize("name", ["evlp_cospulse", "evlp_square"])
def test_other_shapes_need_the_package(name):
    ch = bq.InsChannel()
    with pytest.raises(RuntimeError) as info:
        getattr(ch, name)(40e-9)
    assert str(info.value) == MISSING and ch.e_set == {}


@pytest.mark.parametrize("name,kind", [("evlp_square", "square"), ("evlp_cospulse", "cosPulse"),
                                       ("evlp_gaussian", "gaussian")])
def test_shapes_from_the_package(waveforms, name, kind):
    ch = bq.InsChannel()
    env = getattr(ch, name)(40e-9)
    w = env.content
    assert isinstance(w, waveforms.Waveform) and w.kind == kind and w.width == 40e-9
    assert w.shift == 20e-9 and w.start == 0 and type(w.start) is int and w.stop == 40e-9
    assert ch.e_set == {0: env}


def test_package_gaussian_ignores_the_rate_and_assembles(waveforms):
    ch = bq.InsChannel([1e8])
    env = ch.evlp_gaussian(40e-9, 1.0)
    assert env.content.width == 40e-9
    ch.play_wave(ch.f_set[0] * env)
    asm = bq.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    envelopes, _, _ = asm.assemble()
    assert envelopes[1].shape[0] == 6


@pytest.mark.parametrize("name", ["evlp_gaussian", "evlp_cospulse", "evlp_square"])
def test_refusal_of_the_queue_propagates(waveforms, name):
    with pytest.raises(RuntimeError, match="envelope in the branch"):
        getattr(bq.InstructionQ(), name)(40e-9)


def test_generators_declare_through_the_queue():
    class Counting(bq.InsChannel):
        def ins_envelope(self, envelope, idx=None):
            self.seen = envelope
            return super().ins_envelope(envelope, 5)
    ch = Counting()
    env = ch.evlp_gaussian(4e-9)
    assert ch.e_set == {5: env} and ch.seen is env.content
    assert math.isclose(env.content.max(), 1.0)
