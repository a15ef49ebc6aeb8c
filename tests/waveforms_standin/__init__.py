"""A small stand-in for the optional `waveforms` package, loaded only by the
tests that exercise the present-package path of cmdforge.

A Waveform samples a constant amplitude from `start` to `stop` (seconds) at
the given sample rate.
"""

import numpy as np


class Waveform:
    def __init__(self, amplitude=0.5, start=None, stop=None):
        self.amplitude = amplitude
        self.start = start
        self.stop = stop
        self.calls = []

    def sample(self, srate):
        self.calls.append(srate)
        n = int(round((self.stop - self.start) * srate))
        return np.full(n, self.amplitude)


# Shapes of one width: a shape is a Waveform that remembers its kind, width
# and shift; `>>` shifts it later by a number of seconds.

def _shape(kind, width):
    w = Waveform(1.0)
    w.kind, w.width, w.shift = kind, width, 0
    return w


def _rshift(self, seconds):
    moved = Waveform(self.amplitude, self.start, self.stop)
    moved.kind, moved.width = getattr(self, "kind", None), getattr(self, "width", None)
    moved.shift = getattr(self, "shift", 0) + seconds
    return moved


Waveform.__rshift__ = _rshift


def gaussian(width):
    return _shape("gaussian", width)


def cosPulse(width):
    return _shape("cosPulse", width)


def square(width):
    return _shape("square", width)
