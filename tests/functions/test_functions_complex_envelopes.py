"""Envelopes from complex samples: taken when every imaginary part is zero (the real part is the sample), refused
with the first sample that is not real otherwise, at the envelope's kernel line; never dropped with only numpy's
warning to show."""
import warnings

import numpy as np
import pytest

from velmora.orvix import _functions, _ir
from velmora.orvix.kernel import Kernel, KernelParseError

I = np.linspace(0.0, 0.5, 8)

# (samples, index of the first sample that is not real, or None when taken)
CASES = [
    (I + 1j * 0.25, 0),
    (I + 0j, None),
    (np.concatenate([I + 0j, [0.1 - 1e-9j]]), 8),
    (np.array([[0.1, 0.2 + 0.5j]]), 1),
    (np.array([0.1, complex(0, float("nan"))]), 1),
    (I, None),
]
IDS = ["iq", "zero-imaginary", "last", "2d", "nan-imaginary", "real"]


@pytest.mark.parametrize("samples, bad", CASES, ids=IDS)
def test_ins_envelope_called_directly(samples, bad):
    if bad is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            env = _functions.ins_envelope(samples)
            image = bytes(env)
        assert env.envelope is samples and env.envelope_type == "ndarray"
        assert len(image) == 2 * samples.size
        return
    with pytest.raises(ValueError, match=f"sample {bad} has the imaginary part"):
        _functions.ins_envelope(samples)


@pytest.mark.parametrize("samples, bad", CASES, ids=IDS)
def test_ins_envelope_in_a_kernel_is_refused_at_its_line(samples, bad):
    src = "def k(w: ov.Var):\n    ov.wait(1e-9)\n    e: ov.Envelope = ov.ins_envelope(w)\n"
    if bad is None:
        k = Kernel.form_kernel(src, (samples,))
        assert type(k.instruction_list[-1]).__name__ == "IREnvelope"
        return
    with pytest.raises(KernelParseError) as info:
        Kernel.form_kernel(src, (samples,))
    header, message = str(info.value).split(":\n", 1)
    assert header == 'in kernel k, line 3, "ov.ins_envelope(w)"'
    assert f"sample {bad} has the imaginary part" in message and "samples.real" in message
    assert type(info.value.__cause__) is ValueError


@pytest.mark.parametrize("samples, bad", CASES, ids=IDS)
def test_the_byte_image_of_an_envelope_made_directly(samples, bad):
    env = _ir.IREnvelope(samples)
    if bad is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            image = np.frombuffer(bytes(env), "<i2")
        assert list(image) == list(bytes_of(np.real(samples)))
        return
    with pytest.raises(_ir.AssemblyError, match=f"must be real: sample {bad} has a non-zero imaginary part"):
        bytes(env)


def bytes_of(real):
    return np.frombuffer(bytes(_ir.IREnvelope(np.ascontiguousarray(real, dtype=float))), "<i2")
