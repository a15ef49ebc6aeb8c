"""Fixtures of the instruction-queue builder tests."""
import importlib.util
import sys

import numpy as np
import pytest

from velmora.compiler import brisq as bq
from velmora.compiler import cmdforge as cf

from brisq_support import STANDIN


@pytest.fixture
def waveforms(monkeypatch):
    """The waveform package present: the stand-in patched into the builder's and the assembler's modules."""
    spec = importlib.util.spec_from_file_location("waveforms", STANDIN)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    monkeypatch.setitem(sys.modules, "waveforms", mod)
    monkeypatch.setattr(bq, "HAS_WAVEFORM", True)
    monkeypatch.setattr(bq, "wf", mod, raising=False)
    monkeypatch.setattr(cf, "HAS_WAVEFORM", True)
    monkeypatch.setattr(cf, "wf", mod, raising=False)
    return mod


@pytest.fixture
def chan():
    """A channel with one frame and one envelope, and their signal."""
    ch = bq.InsChannel([1e8], [np.full(64, 0.5)])
    ch.sig = ch.f_set[0] * ch.e_set[0]
    return ch
