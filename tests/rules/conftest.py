"""Fixtures of the ordering-rule tests."""
import numpy as np
import pytest

from velmora.orvix._ir import IREnvelope, IRFrame, IRPlayImm


@pytest.fixture
def frame():
    return IRFrame(1e6, 0, 0)


@pytest.fixture
def make_play(frame):
    """make_play(samples): a play of a new envelope of that many samples, and the envelope."""
    def make(samples=64):
        env = IREnvelope(np.zeros(samples))
        return IRPlayImm(frame, env, 0.5, 0, 1e6, 0), env
    return make
