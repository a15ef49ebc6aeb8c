"""Envelope, waveform and play functions, with and without the waveform package."""
import numbers
import sys

import numpy as np
import pytest

from velmora.orvix import _functions as ov
from velmora.orvix._ir import IRArbWaveform, IREnvelope, IRPlayDDRImm, IRPlayImm, IRPlaycImm

NO_PACKAGE = ('This interface depends on the waveforms library, which can be installed using the '
              '"pip install waveforms" command')


def gaussian_reference(width, srate=8e9):
    n = int(round(width * srate + 1))
    t = np.linspace(-width / 2, width / 2, n)
    return np.exp(-(t / (width / (4 * np.sqrt(np.log(2))))) ** 2)


@pytest.mark.parametrize("width, srate, count", [
    (2e-8, 8e9, 161), (6.25e-11, 8e9, 2), (3.125e-10, 8e9, 4), (1e-9, 8e9, 9), (2e-8, 1e9, 21),
    (1e-8, 4, 1), (2e-8, np.float32(8e9), 161), (2e-8, 8000000000, 161),
])
def test_gaussian_without_the_package(width, srate, count):
    env = ov.evlp_gaussian(width, srate)
    assert type(env) is IREnvelope and env.envelope_type == "ndarray"
    samples = env.envelope
    assert samples.dtype == np.float64 and samples.shape == (count,)
    np.testing.assert_allclose(samples, gaussian_reference(width, srate), rtol=1e-13, atol=0)


def test_gaussian_peak_ends_and_unused_amp():
    samples = ov.evlp_gaussian(2e-8).envelope
    assert samples[0] == pytest.approx(0.0625, rel=1e-12) and samples[-1] == pytest.approx(0.0625, rel=1e-12)
    assert samples[80] == pytest.approx(1.0, rel=1e-15)
    np.testing.assert_array_equal(ov.evlp_gaussian(2e-8, 8e9, 1.0).envelope, samples)


@pytest.mark.parametrize("shape", [ov.evlp_gaussian, ov.evlp_cospulse, ov.evlp_square])
@pytest.mark.parametrize("args, error, words", [
    ((8e9, 0.3), ValueError, "amp 0.3 is not used: the envelope's samples peak at 1; set the amplitude where it is "
                             "played (ov.play_wave(e, 0.3, freq, phase))"),
    ((8e9, True), TypeError, "amp is True, a bool, not a number"),
    ((8e9, "1"), ValueError, "amp '1' is not used"),
    ((0, 1), ValueError, "the sample rate 0 is not a positive number: srate is in samples per second"),
    ((-8e9, 1), ValueError, "the sample rate -8000000000.0 is not a positive number"),
    ((float("inf"), 1), ValueError, "the sample rate inf is not a positive number"),
    ((float("nan"), 1), ValueError, "the sample rate nan is not a positive number"),
    ((True, 1), TypeError, "the sample rate is True, a bool, not a number"),
], ids=["amp", "amp bool", "amp text", "rate 0", "rate negative", "rate inf", "rate nan", "rate bool"])
def test_a_shape_refuses_an_amplitude_it_would_not_use_and_a_rate_that_is_no_rate(shape, args, error, words):
    with pytest.raises(error) as info:
        shape(2e-8, *args)
    assert str(info.value).startswith("ov.%s: " % shape.__name__) and words in str(info.value)


@pytest.mark.parametrize("width, error", [
    (-2e-8, ValueError), (float("nan"), ValueError), (float("inf"), OverflowError), ("2e-8", TypeError),
    (1e30, MemoryError),
])
def test_gaussian_refuses_widths_that_make_no_sample_count(width, error):
    with pytest.raises(error):
        ov.evlp_gaussian(width)


@pytest.mark.parametrize("shape", [ov.evlp_cospulse, ov.evlp_square])
def test_other_shapes_need_the_package(shape):
    with pytest.raises(RuntimeError) as info:
        shape(2e-8)
    assert str(info.value) == NO_PACKAGE


@pytest.fixture
def with_package(monkeypatch):
    """The waveform stand-in loaded as the module's package."""
    import waveforms_standin
    monkeypatch.setattr(ov, "HAS_WAVEFORM", True, raising=True)
    monkeypatch.setattr(ov, "wf", waveforms_standin, raising=False)
    return waveforms_standin


@pytest.mark.parametrize("function, kind", [
    (ov.evlp_gaussian, "gaussian"), (ov.evlp_cospulse, "cosPulse"), (ov.evlp_square, "square")])
def test_shapes_with_the_package(with_package, function, kind, monkeypatch):
    made = []
    real = getattr(with_package, kind)
    monkeypatch.setattr(with_package, kind, lambda width: made.append(real(width)) or made[-1])
    env = function(2e-8, 1e9, 1)
    (shape,) = made
    assert (shape.kind, shape.width) == (kind, 2e-8)
    assert type(env) is IREnvelope and env.envelope_type == "ndarray"
    assert env.envelope.shape == (20,)  # the stand-in samples stop - start at the rate


def test_shape_shift_start_stop_and_rate_with_the_package(with_package, monkeypatch):
    seen = {}

    class Shape:
        def __rshift__(self, seconds):
            seen["shift"] = seconds
            return self

        def sample(self, srate):
            seen.update(start=self.start, stop=self.stop, srate=srate)
            return seen.setdefault("samples", np.arange(3.0))
    monkeypatch.setattr(with_package, "square", lambda width: Shape())
    env = ov.evlp_square(2, 5)
    assert seen["shift"] == 1.0 and type(seen["shift"]) is float
    assert (seen["start"], seen["stop"], seen["srate"]) == (0, 2.0, 5) and type(seen["stop"]) is float
    assert env.envelope is seen["samples"]


def test_package_errors_pass_unchanged(with_package, monkeypatch):
    def broken(width):
        raise ZeroDivisionError("shape")
    monkeypatch.setattr(with_package, "cosPulse", broken)
    with pytest.raises(ZeroDivisionError, match="shape"):
        ov.evlp_cospulse(1e-8)


def test_ins_envelope_and_play_wave():
    samples = np.arange(4.0)
    env = ov.ins_envelope(samples)
    assert type(env) is IREnvelope and env.envelope is samples
    play = ov.play_wave(env)
    assert type(play) is IRPlayImm and play.kernel is None
    iq = IREnvelope(np.ones(4), np.zeros(4))
    assert type(ov.play_wave(iq, 0.5, 1e8, 3.14)) is IRPlaycImm
    assert type(ov.play_wave(ov.ins_envelope(np.ones(4, complex)))) is IRPlayImm
    for amp in (0.5, 1j, np.float32(0.5), np.int64(1)):
        assert isinstance(ov.play_wave(env, amp), IRPlayImm)


@pytest.mark.parametrize("args, words", [
    ((True,), "ov.play_wave: the amplitude is True, a bool, not a number"),
    ((0.5, False), "ov.play_wave: the frequency is False, a bool, not a number"),
    ((0.5, 0, True), "ov.play_wave: the phase is True, a bool, not a number"),
])
def test_play_wave_refuses_a_bool_where_a_number_goes(args, words):
    with pytest.raises(TypeError) as info:
        ov.play_wave(ov.ins_envelope(np.ones(4)), *args)
    assert str(info.value).startswith(words)


def test_play_wave_and_play_arb_each_refuse_what_the_other_plays():
    wave = ov.init_arbwave({"a": np.ones(64)}, "a")
    with pytest.raises(TypeError) as info:
        ov.play_wave(wave, 0.5)
    assert str(info.value) == ("ov.play_wave: the envelope is a waveform (ov.ArbWave): play_wave takes an envelope "
                               "(ov.Envelope, from ov.ins_envelope or ov.evlp_gaussian), and ov.play_arb(w) plays a "
                               "waveform")
    with pytest.raises(TypeError) as info:
        ov.play_arb(ov.ins_envelope(np.ones(64)))
    assert str(info.value) == ("ov.play_arb: the waveform is an envelope (ov.Envelope): play_arb takes a waveform "
                               "(ov.ArbWave, from ov.init_arbwave), and ov.play_wave(e, amp, freq, phase) plays an "
                               "envelope")


@pytest.mark.parametrize("args, name", [
    (("0.5",), "amp"), ((1, [1]), "freq"), ((1, 0, np.zeros(2)), "phase"), ((None,), "amp")])
def test_play_wave_refuses_operands_that_are_not_numbers(args, name):
    env = ov.ins_envelope(np.ones(4))
    with pytest.raises(TypeError, match=f"play_wave: {name} must be a number"):
        ov.play_wave(env, *args)


def test_play_wave_needs_an_envelope_type():
    with pytest.raises(AttributeError):
        ov.play_wave(object())


def test_init_arbwave_and_play_arb():
    w = np.arange(8.0)
    wave = ov.init_arbwave({"w": w}, "w")
    assert type(wave) is IRArbWaveform and wave.name == "w" and wave.waveform is w
    fresh = ov.init_arbwave({}, "other")
    assert fresh.name == "other" and fresh.waveform.dtype == np.float64 and fresh.waveform.shape == (65536,)
    assert not fresh.waveform.any()
    assert ov.init_arbwave({}, "other").waveform is not fresh.waveform
    play = ov.play_arb(wave)
    assert type(play) is IRPlayDDRImm and play.wave is wave


@pytest.mark.parametrize("args, message", [
    ((None, "w"), "Argument 'wlist' has incorrect type (expected dict, got NoneType)"),
    (({}, None), "Argument 'arb_name' has incorrect type (expected str, got NoneType)"),
    ((type("D", (dict,), {})(), "w"), "Argument 'wlist' has incorrect type (expected dict, got D)"),
    (({}, type("S", (str,), {})("w")), "Argument 'arb_name' has incorrect type (expected str, got S)"),
])
def test_init_arbwave_takes_exact_types(args, message):
    with pytest.raises(TypeError) as info:
        ov.init_arbwave(*args)
    assert str(info.value) == message


def test_shape_functions_take_their_arguments_as_python_functions_do():
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        ov.evlp_gaussian()
    assert ov.evlp_gaussian(width=1e-9, srate=8e9).envelope.shape == (9,)
    assert isinstance(ov.play_wave(envelope=ov.ins_envelope(np.ones(2)), amp=1), IRPlayImm)
