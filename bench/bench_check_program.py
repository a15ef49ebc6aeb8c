"""The nine default checkers over the program of a pass run (`_check_program`, filler held as records) against
each checker's check_ir over the same program made into a list of objects, on a program of about 16k items.

Run:  python bench/bench_check_program.py [input instructions...]

The program is the rules' output for a kernel list of shots (trigger wait, play, wait, frame reset, capture; the
input of bench_checkers.py), held as the run holds it: the rules' filler as records, and the group of every
trigger wait (the timing rule's copy of it) kept by the program with its filler as records too. Each row is the
best of seven runs in ms, the two sides run in turn; the program is made afresh before each run of
`_check_program` (not timed), since the run makes objects for the filler its entries name and takes the envelope
definitions out. Both sides are first checked to give the same number of entries with the same messages.
ratio = check_ir / _check_program.

Rows:
- kept:    the groups kept by the program (as the rules leave every trigger wait's copy).
- ir_sub:  the groups in the owners' ir_sub (read afresh by every check, as check_ir reads them), records at the
           top level only.
"""
import sys
import time

import numpy as np

from bench_checkers import CHECKERS, program
from velmora import _testhooks
from velmora.orvix import _checkers
from velmora.orvix import _ir
from velmora.orvix._ir import UnfixIR

sys.path.insert(0, __file__.rsplit("/bench/", 1)[0] + "/tests")
from pass_programs import description, records  # noqa: E402


def held(items, keep_groups):
    """The description of the program and the groups it keeps: (description, [(owner, handles)])."""
    flat, groups = list(items), []
    for i, ir in enumerate(items):
        if keep_groups and isinstance(ir, UnfixIR):
            start = len(flat)
            flat.extend(ir.ir_sub)
            groups.append((i, list(range(start, len(flat)))))
    return description(flat), groups


def make(desc, groups):
    carrier = _testhooks.make_program(desc)
    for owner, handles in groups:
        _checkers._keep_group(carrier, owner, handles)
    return carrier


def checkers():
    return tuple(getattr(_checkers, name)() for name in CHECKERS)


def on_list(items):
    current, entries = items, []
    for checker in checkers():
        current, found = checker.check_ir(current)
        entries.extend(found)
    return entries


def best_pair(items, desc, groups, repeat=7):
    """The best of `repeat` runs of each side, the two taken in turn (each run of `_check_program` on a program
    made just before it, not timed)."""
    listed, held = [], []
    for _ in range(repeat):
        t0 = time.perf_counter()
        on_list(items)
        listed.append(time.perf_counter() - t0)
        carrier = make(desc, groups)
        objs = checkers()
        t0 = time.perf_counter()
        _checkers._check_program(objs, carrier)
        held.append(time.perf_counter() - t0)
    return min(listed), min(held)


def main(sizes):
    print(f"{'groups':>9} {'top':>6} {'all':>6} {'records':>8} {'entries':>8} {'check_ir ms':>12} "
          f"{'_check_program ms':>18} {'ratio':>6}")
    for n in sizes:
        items = program(n, vars(_ir), np.random.default_rng(7))
        total = len(items) + sum(len(ir.ir_sub) for ir in items if isinstance(ir, UnfixIR))
        want = on_list(items)
        for keep_groups in (True, False):
            desc, groups = held(items, keep_groups)
            done, got = _checkers._check_program(checkers(), make(desc, groups))
            assert done == len(CHECKERS) and [e[0] for e in got] == [e[0] for e in want]
            listed, on_program = best_pair(items, desc, groups)
            print(f"{'kept' if keep_groups else 'ir_sub':>9} {len(items):>6} {total:>6} {records(desc):>8} "
                  f"{len(want):>8} {listed * 1e3:>12.2f} {on_program * 1e3:>18.2f} {listed / on_program:>6.2f}")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [16000])
