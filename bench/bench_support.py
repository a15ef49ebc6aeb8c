"""Helpers shared by the benchmark scripts (run as `python bench/<script>.py`, which puts this folder on the path)."""

import time


def best(fn, repeat=5):
    """The shortest of `repeat` timed calls of fn(), in seconds."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)
