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
