"""Cost of binding the arguments of a call: the same empty C function
(parameters "a, b=None") bound by the runtime's argument binder, side by side
with a Python `def` of the same parameter list, both timed in the same run.

Prints ns per call and the ratio; asserts nothing.
Usage: python bench/bench_arg_binding.py [--calls N] [--repeat R]
"""
import argparse

from bench_support import best
from velmora import _testhooks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=300_000)
    parser.add_argument("--repeat", type=int, default=7)
    opts = parser.parse_args()

    def py_noop(a, b=None):
        return a

    calls = range(opts.calls)
    cases = [
        ("f(1)", lambda f: [f(1) for _ in calls]),
        ("f(1, 2)", lambda f: [f(1, 2) for _ in calls]),
        ("f(1, b=2)", lambda f: [f(1, b=2) for _ in calls]),
        ("f(a=1, b=2)", lambda f: [f(a=1, b=2) for _ in calls]),
    ]
    print(f"{'call':14} {'binder ns':>10} {'def ns':>8} {'binder/def':>11}")
    for name, run in cases:
        per_call = {}
        for label, f in (("binder", _testhooks.bound_noop), ("def", py_noop)):
            per_call[label] = best(lambda: run(f), opts.repeat) / opts.calls * 1e9
        b, d = per_call["binder"], per_call["def"]
        print(f"{name:14} {b:10.1f} {d:8.1f} {b / d:10.2f}x")


if __name__ == "__main__":
    main()
