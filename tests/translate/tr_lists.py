"""Builders of the lists that reach the translators: grouped owners with their filler after them."""
import numpy as np

from velmora.orvix import _ir


def nops(n):
    return [_ir.IRNop() for _ in range(n)]


def owner(*members, line=0):
    """A trigger-wait group owner with its members."""
    g = _ir.IRWaitTrig()
    g.ir_sub = list(members)
    g.line = line
    return g


def envelope(samples=64):
    env = _ir.IREnvelope(np.zeros(samples))
    env.envelope_slice = slice(0, samples, 1)
    return env


def play(kernel=None, amp=1.0, cls=None):
    """An immediate play whose amplitude code is already whole, as the optimisers leave it."""
    p = (cls or _ir.IRPlayImm)(0, envelope(), amp, 0, 0, 0, kernel=kernel)
    p.amp = round(p.amp)
    return p


def delay(cycles):
    return _ir.IRDelay(cycles * 4e-9)


def kinds(items):
    """The class names of a sequence, for compact comparisons."""
    return [type(x).__name__ for x in items]
