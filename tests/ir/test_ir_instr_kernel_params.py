"""How the instructions that read their kernel's compile_params read them.

Every read is `compile_params.get(key, fallback)`: an absent key takes the
instruction's own fallback, an instruction without a kernel takes every
fallback (where it has one), and a kernel whose compile_params is no mapping
fails as the interpreter's look-up fails instead of passing for kernel-less.
"""
import types

import numpy as np
import pytest

from velmora.orvix._ir import IRArbWaveform, IRCapture, IRPlayDDRImm, IRTriggerConfigure, IRWait, IRWaitPoints


class Kernel:
    def __init__(self, params):
        self.compile_params = params
        self.instr_target_map = {}


def wave():
    return IRArbWaveform("w", np.zeros(1000, dtype=np.int16))


# (name, operation on a kernel, result with every fallback)
READERS = [
    ("wait duration", lambda k: IRWait(1.2e-7, kernel=k).duration, 960),
    ("wait points cycles", lambda k: IRWaitPoints(100, kernel=k).wait_time, 4),
    ("trigger configuration text", lambda k: str(IRTriggerConfigure(0.0, 8e-7, 1024, 2e-4, ["CH1"], kernel=k)),
     "gtsi 0x01,1024,6250,0,24"),
    ("waveform play blocks", lambda k: IRPlayDDRImm(wave(), kernel=k).wait_time, 3),
    ("waveform play text", lambda k: str(IRPlayDDRImm(wave(), kernel=k)), "plyiddr 0, 2000, 1, 0, 0, 0, 0, 0"),
    ("capture duration", lambda k: IRCapture([0], 1e-6, 0.0, 0.0, kernel=k).duration, 4000),
]


@pytest.mark.parametrize("name, read, fallback", READERS, ids=[r[0] for r in READERS])
@pytest.mark.parametrize("params", [{}, types.MappingProxyType({})], ids=["dict", "mapping"])
def test_absent_keys_take_the_fallbacks(name, read, fallback, params):
    assert read(Kernel(params)) == fallback


@pytest.mark.parametrize("name, read, fallback", READERS, ids=[r[0] for r in READERS])
@pytest.mark.parametrize("params", [None, 5, "da_srate"])
def test_compile_params_that_are_no_mapping_fail(name, read, fallback, params):
    with pytest.raises(AttributeError, match="has no attribute 'get'"):
        read(Kernel(params))


@pytest.mark.parametrize("name, read, fallback", READERS[:3], ids=[r[0] for r in READERS[:3]])
def test_without_a_kernel_every_fallback_applies(name, read, fallback):
    assert read(None) == fallback
