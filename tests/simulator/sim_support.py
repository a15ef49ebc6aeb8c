"""Doubles of the timing simulator tests: plays with known samples, walk logs, counting iterators."""
import numpy as np

from velmora.orvix import _ir


class Wave:
    """The waveform object a waveform-memory play reads: only its samples."""

    def __init__(self, samples):
        self.waveform = np.asarray(samples, dtype=float)


class Program:
    """Builds instructions for one kernel: plays whose samples tell their position, waits, labels, jumps, loops."""

    def __init__(self, kernel):
        self.kernel = kernel
        self.next_value = 1.0

    def play(self, n):
        """A play of n samples with values never used before (so every sample is recognisable)."""
        samples = np.arange(self.next_value, self.next_value + n)
        self.next_value += n
        return _ir.IRPlayDDRImm(Wave(samples), kernel=self.kernel)

    def silence(self, n):
        return _ir.IRWaitPoints(n, kernel=self.kernel)

    def wait_trig(self):
        return _ir.IRWaitTrig(kernel=self.kernel)

    def label(self):
        return _ir.IRPlaceholder(kernel=self.kernel)

    def jump(self, target):
        return _ir.IRJumpImmNormal(target, kernel=self.kernel)

    def loop(self, count, target, reg=0):
        return _ir.IRNativeLoop(count, target, reg, kernel=self.kernel)



def walk_log(sim, period, num):
    """Reads a whole walk: (class name, duration, clock when handed out) of each instruction."""
    core = sim.kvxc
    core.trig(period, num)
    out = []
    for instr in core.run():
        out.append((type(instr).__name__, instr.duration, core.clock_count))
    return out


class CountingIter:
    """An iterator over given instructions that counts how many were taken."""

    def __init__(self, items):
        self.items = list(items)
        self.taken = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.taken >= len(self.items):
            raise StopIteration
        self.taken += 1
        return self.items[self.taken - 1]


def numpy_slice(samples, start, stop, step):
    """The reference of a view's answer: the samples of positions start .. stop - 1 (zeros outside the play)
    as a NumPy array, sliced with [::step]; positions are taken one by one when the range is too long for an
    array, as the slice would take them."""
    samples = np.asarray(samples, dtype=float)
    if stop - start <= 10**6:
        padded = np.zeros(max(stop - start, 0))
        lo, hi = max(start, 0), min(stop, len(samples))
        if lo < hi:
            padded[lo - start:hi - start] = samples[lo:hi]
        return padded[::step]
    taken = range(start, stop, step)
    assert len(taken) <= 10**6, "a reference too long to build"
    return np.array([samples[p] if 0 <= p < len(samples) else 0.0 for p in taken])
