"""Data-definition IR: IREnvelope and its byte image, IRArbWaveform, IRDemodule, IRWaveform, IRFreqlist."""
import math

import numpy as np
import pytest

from velmora.orvix._ir import (AssemblyError, IRArbWaveform, IRDemodule, IREnvelope, IRFreqlist, IRWaveform, PreIR,
                               orv_config)


def test_envelope_one_block():
    samples = np.array([0.5, -0.5, 1.0, -1.0])
    e = IREnvelope(samples, kernel="k")
    assert e.envelope is samples and e.envelope_type == "ndarray" and e.kernel == "k"
    assert e.envelope_slice == slice(0, 2, 1)
    assert list(vars(e))[-3:] == ["envelope_type", "envelope", "envelope_slice"]
    assert len(e) == 4 and str(e) == "" and e.overhead == 0 and e.wait_time == 0
    assert repr(e) == f"<IREnvelope: {e.tag}>: 32"
    assert bytes(e) == bytes.fromhex("ff1f01e0ff3f01c0")
    assert bytes(e) == bytes(e)
    assert samples.tolist() == [0.5, -0.5, 1.0, -1.0]


def test_envelope_two_blocks():
    e = IREnvelope(np.array([0.5, 0.25, 0.0]), np.array([-1.0, 1.0]))
    assert e.envelope_type == "complex" and len(e) == 5
    image = np.frombuffer(bytes(e), dtype=np.int16)
    assert image.tolist() == [8191, 4095, 0, -16383, 16383]
    lists = IREnvelope([0.5], [0.25])
    assert isinstance(lists.envelope, np.ndarray) and len(lists) == 2


def test_amp_is_ignored_and_the_slice_is_a_placeholder():
    a = IREnvelope(np.linspace(-1, 1, 100), amp=0.5)
    b = IREnvelope(np.linspace(-1, 1, 100))
    assert bytes(a) == bytes(b) and len(a) == 100 and a.envelope_slice == slice(0, 2, 1)
    with pytest.raises(TypeError):
        IREnvelope()


def test_envelope_quant_is_read_at_every_image(restore_config):
    e = IREnvelope(np.array([0.5, -1.0]))
    before = bytes(e)
    assert orv_config("envelope_quant", 8191) is None
    assert np.frombuffer(bytes(e), np.int16).tolist() == [4095, -8191]
    assert np.frombuffer(before, np.int16).tolist() == [8191, -16383]
    assert e.envelope.tolist() == [0.5, -1.0]


@pytest.mark.parametrize("samples", [
    np.array([0.5, -0.25], dtype=np.float32), np.array([1, 0, -1]), np.array([[0.5, 0.25], [1.0, -1.0]]),
    np.array([0.5, -0.5, 0.75, 1.0])[::2], np.array([], dtype=float), np.array(0.5),
    np.array([0.5, -1.0], dtype=object), np.array([0.5, -1.0]).astype(">f8"), np.array([True, False]),
])
def test_image_matches_numpy_for_other_arrays(samples):
    want = (samples * 16383).astype(np.int16).tobytes()
    assert bytes(IREnvelope(samples)) == want


def test_image_with_other_settings(restore_config):
    orv_config("envelope_dtype", np.int32)
    orv_config("envelope_quant", 100000.0)
    e = IREnvelope(np.array([0.5, -1.0]))
    assert bytes(e) == np.array([50000, -100000], dtype=np.int32).tobytes()
    orv_config("envelope_dtype", "no such type")
    with pytest.raises(TypeError):
        bytes(e)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 2.1, -2.01, 32768 / 16383, -32769 / 16383])
def test_image_refuses_non_finite_or_out_of_range_samples(bad):
    e = IREnvelope(np.array([0.0, bad]))
    with pytest.raises(AssemblyError, match="IREnvelope"):
        bytes(e)


@pytest.mark.parametrize("samples, quant, image", [
    # numpy keeps int16 * 16383 in int16 and wraps 3 * 16383 to -16387
    (np.array([3], dtype=np.int16), 16383, None),
    (np.array([1, -1, 2], dtype=np.int16), 16383, [16383, -16383, 32766]),
    # 16383 * its inverse modulo 2**64 wraps to 1 in uint64
    (np.array([pow(16383, -1, 2 ** 64)], dtype=np.uint64), 16383, None),
    (np.array([2 ** 50]), 16383, None),
    # an int8 product of two int8 values wraps; the true 200 fits int16
    (np.array([2, -1], dtype=np.int8), np.int8(100), [200, -100]),
    (np.array([True, False]), 16383, [16383, 0]),
])
def test_image_of_integer_samples_is_never_wrapped(restore_config, samples, quant, image):
    orv_config("envelope_quant", quant)
    e = IREnvelope(samples)
    if image is None:
        with pytest.raises(AssemblyError, match="IREnvelope"):
            bytes(e)
    else:
        assert np.frombuffer(bytes(e), np.int16).tolist() == image


@pytest.mark.parametrize("dtype", [np.bool_, object, "U3", "M8[s]"])
def test_image_refuses_an_element_type_that_holds_no_samples(restore_config, dtype):
    orv_config("envelope_dtype", dtype)
    with pytest.raises(AssemblyError, match=r"^The samples of IREnvelope.envelope cannot be stored as envelope_dtype "):
        bytes(IREnvelope(np.array([0.5])))


def test_image_limits_are_inclusive(restore_config):
    orv_config("envelope_quant", 1)
    e = IREnvelope(np.array([32767.0, -32768.0, 32767.9 - 0.9, 32767.5, -32768.75]))
    assert np.frombuffer(bytes(e), np.int16).tolist() == [32767, -32768, 32767, 32767, -32768]
    # the same through the general (numpy) path
    e = IREnvelope(np.array([32767.5, -32768.75], dtype=np.float32))
    assert np.frombuffer(bytes(e), np.int16).tolist() == [32767, -32768]


def test_image_refusal_names_a_subclass():
    class MyEnvelope(IREnvelope):
        pass

    with pytest.raises(AssemblyError, match="MyEnvelope"):
        bytes(MyEnvelope(np.array([3.0])))
    with pytest.raises(AssemblyError) as got:
        bytes(MyEnvelope([0.5]))
    assert str(got.value) == "The type of MyEnvelope.envelop must be one of np.ndarray or wf.Waveform"


def test_envelope_of_a_list_fails_where_used():
    e = IREnvelope([0.5, 0.25])
    assert e.envelope == [0.5, 0.25]
    with pytest.raises(AssemblyError, match="^The type of IREnvelope.envelop must be one of np.ndarray or wf.Waveform$"):
        bytes(e)
    with pytest.raises(AttributeError):
        len(e)
    with pytest.raises(AttributeError):
        repr(e)


def test_blocks_that_cannot_be_joined():
    with pytest.raises(ValueError):
        IREnvelope(np.zeros(3), np.zeros((2, 2)))


def test_get_envelope_resets_fields():
    e = IREnvelope(np.zeros(3))
    assert e._get_envelope(np.zeros(1), np.zeros(2)) is None
    assert e.envelope_type == "complex" and len(e) == 3


def test_constructor_uses_a_subclass_get_envelope():
    class Scaled(IREnvelope):
        def _get_envelope(self, envelope_i, envelope_q=None):
            self.envelope_type = "scaled"
            self.envelope = np.asarray(envelope_i) * 0.5

    e = Scaled(np.array([1.0, -1.0]))
    assert e.envelope_type == "scaled" and e.envelope.tolist() == [0.5, -0.5]
    assert np.frombuffer(bytes(e), np.int16).tolist() == [8191, -8191]


def test_arb_waveform():
    w = np.zeros(10, dtype=np.int16)
    a = IRArbWaveform("w1", w, kernel="k")
    assert (a.name, a.waveform, a.wave_type, a.offset, a.step, a.kernel) == ("w1", w, np.int16, 0, 32768, "k")
    assert a.waveform is w and str(a) == "" and a.overhead == 0 and a.wait_time == 0 and isinstance(a, PreIR)
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got int\)$"):
        IRArbWaveform(7, w)

    class Name(str):
        pass

    with pytest.raises(TypeError, match="got Name"):
        IRArbWaveform(Name("x"), w)
    with pytest.raises(AttributeError) as info:
        IRArbWaveform("x", [1, 2])
    assert str(info.value) == ("the waveform 'x' is a list, which has no dtype: a waveform is a numpy array of "
                               "samples (np.array(samples))")


@pytest.mark.parametrize("cls, arg", [(IRDemodule, np.zeros(4)), (IRWaveform, np.zeros(1024)), (IRFreqlist, [])])
def test_wave_classes(cls, arg):
    obj = cls(arg)
    assert obj.overhead == 1 and obj.wait_time == 1 and obj.kernel is None and isinstance(obj, PreIR)
    field = "freq_list" if cls is IRFreqlist else "wave"
    assert getattr(obj, field) is arg
    with pytest.raises(TypeError, match=rf"^{cls.__name__}.__init__\(\) got an unexpected keyword argument 'kernel'$"):
        cls(arg, kernel="k")
    with pytest.raises(TypeError):
        cls()
    assert getattr(cls(**{field: arg}), field) is arg


def test_wave_texts():
    assert str(IRWaveform(np.zeros(1024))) == "(1024,)"
    assert str(IRWaveform(np.zeros((2, 512)))) == "(2, 512)"
    assert str(IRDemodule(np.zeros(3))) == "" and str(IRFreqlist([1.0])) == ""
    with pytest.raises(AttributeError):
        str(IRWaveform([1, 2]))


@pytest.mark.parametrize("bad, name", [((), "tuple"), (None, "NoneType"), ("ab", "str")])
def test_freqlist_needs_exactly_a_list(bad, name):
    with pytest.raises(TypeError, match=rf"^Argument 'freq_list' has incorrect type \(expected list, got {name}\)$"):
        IRFreqlist(bad)
