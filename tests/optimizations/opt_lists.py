"""Builders of the ordered lists that the optimisers receive from the rules and checkers."""
import numpy as np
from velmora.orvix import _ir


def envelope(samples=64):
    env = _ir.IREnvelope(np.zeros(samples))
    env.envelope_slice = slice(0, samples, 1)
    return env


def play(amp=0.5, kernel=None, cls=None):
    """An immediate play of a 64-sample envelope; its amplitude code is amp * 32767."""
    return (cls or _ir.IRPlayImm)(0, envelope(), amp, 0, 0, 0, kernel=kernel)


def nops(n):
    return [_ir.IRNop() for _ in range(n)]


def trig_group(*members):
    wtg = _ir.IRWaitTrig()
    wtg.ir_sub = list(members)
    return wtg
