"""The sample view's slices against NumPy slicing of the same samples, for every start, stop and step."""
import random

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora.orvix._simulator import WaveTimingWrapper

from sim_support import numpy_slice

BIG = 2**63 - 1


class Listed(_ir.IRWaitPoints):
    """Samples that are no NumPy array: joined through the interpreter."""

    def sim_data(self, *args, **kwargs):
        return [0.5 + k for k in range(self.points)]


class Strided(_ir.IRWaitPoints):
    """Samples in a strided array."""

    def sim_data(self, *args, **kwargs):
        return np.arange(100.0, 100.0 + 2 * self.points)[::2]


def programs(prog):
    """(name, instructions): plain 64-bit plays with silences, and the same with samples of other kinds."""
    return [
        ("plays", [prog.play(8), prog.silence(5), prog.play(10), prog.play(1), prog.silence(3), prog.play(13)]),
        ("mixed", [prog.play(8), Listed(7), prog.silence(5), Strided(6), prog.play(14)]),
    ]


def samples_of(instructions):
    return np.concatenate([np.asarray(i.sim_data(), dtype=float) for i in instructions])


RANGES = [
    (-5, 6, BIG), (-2147483647, 10, BIG), (-(2**62), 30, 2**62), (0, 40, BIG), (-1, 40, BIG - 1),
    (5, 2**62, 2**61), (-10**18, 10**18, 10**17), (39, BIG, BIG), (-BIG, 0, BIG), (-(2**62), 2**62 - 1, 2**62 - 1),
    (-3, 35, 7), (-100, 100, 1), (2, 38, 3), (7, 9, 1), (8, 23, 2), (0, 40, 40), (0, 40, 39), (-1, 41, 41),
    (3, 3, 5), (40, 45, 1), (100, 200, 9), (-20, -10, 1), (1, 39, BIG // 3),
]


@pytest.mark.parametrize("which", [0, 1])
@pytest.mark.parametrize("start, stop, step", RANGES)
def test_a_slice_gives_what_numpy_gives(prog, which, start, stop, step):
    name, instructions = programs(prog)[which]
    samples = samples_of(instructions)
    fresh = WaveTimingWrapper(iter(instructions))
    np.testing.assert_array_equal(fresh[start:stop:step], numpy_slice(samples, start, stop, step))
    pulled = WaveTimingWrapper(iter(instructions))
    pulled[0:1000]
    np.testing.assert_array_equal(pulled[start:stop:step], numpy_slice(samples, start, stop, step))


def random_range(rng):
    edges = [0, 8, 13, 40, 45, BIG, -BIG, 2**62, -(2**62), 2**31]
    pick = lambda: rng.choice([rng.randint(-60, 60), rng.choice(edges) + rng.randint(-3, 3)])  # noqa: E731
    start, stop = sorted(min(max(pick(), -BIG), BIG) for _ in range(2))
    start = max(start, stop - BIG)  # a range longer than that is refused (no array can hold it)
    step = rng.choice([rng.randint(1, 50), 2**rng.randint(1, 62), BIG - rng.randint(0, 5)])
    if (stop - start) // step > 10**5:
        step = max(1, (stop - start) // 1000)
    return start, stop, step


@pytest.mark.parametrize("seed", range(4))
def test_random_slices_give_what_numpy_gives(prog, seed):
    rng = random.Random(seed)
    for name, instructions in programs(prog):
        samples = samples_of(instructions)
        view = WaveTimingWrapper(iter(instructions))
        for _ in range(150):
            start, stop, step = random_range(rng)
            got = view[start:stop:step]
            np.testing.assert_array_equal(got, numpy_slice(samples, start, stop, step), err_msg=f"{name} "
                                          f"[{start}:{stop}:{step}]")
