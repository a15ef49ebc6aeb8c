"""The envelope image of a command queue's envelope record from complex samples: taken when every imaginary part
is zero, refused naming the record and the first sample that is not real otherwise."""
import warnings

import numpy as np
import pytest

from velmora.compiler import cmdforge as cf

# (samples, index of the first sample that is not real, or None when taken)
CASES = [
    (np.array([0.5, 0.25]) + 0.5j, 0),
    (np.array([0.5, 0.25 - 1e-9j]), 1),
    (np.array([0.5, 0.25, -1.0]) + 0j, None),
]


@pytest.mark.parametrize("samples, bad", CASES, ids=["iq", "last", "zero-imaginary"])
def test_complex_samples(samples, bad):
    rec = cf.QInsEnvelop("e", samples)
    if bad is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            image = bytes(rec)
        assert image == bytes(cf.QInsEnvelop("r", np.real(samples).copy()))
        return
    with pytest.raises(cf.AssemblyError) as err:
        bytes(rec)
    assert "QInsEnvelop(tag='e'" in str(err.value) and f"sample {bad}" in str(err.value)
    assert "imaginary" in str(err.value)


def test_a_zero_imaginary_sample_out_of_range_is_refused_as_a_real_one():
    with pytest.raises(cf.AssemblyError, match="sample 1"):
        bytes(cf.QInsEnvelop("e", np.array([0.5, 3.0 + 0j])))
