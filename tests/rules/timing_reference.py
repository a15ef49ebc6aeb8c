"""The timing rule written out plainly in Python, as velmora applies it to lists without hardware-loop
instructions: every overlap run of a group sorted by decreasing wait_time with a selection sort, each instruction's
real wait time from its successor alone (the successor's wait_time when it overlaps, else its overhead), then the
expansion into filler. The tests compare velmora's programs against the programs this rule gives."""
import copy

from velmora.orvix._ir import (FixIR, IRDelay, IREnvelope, IRNop, IRWaitDDR, LoadDDRIR, OverlapIR, PreIR,
                               ReconstitutionIR, UnfixIR)

CYCLE = 4e-9  # seconds per sequencer cycle


def overlap_runs(items):
    """Positions of every run of two or more overlapping instructions closed by an instruction of another kind."""
    runs, run = [], []
    for i, ir in enumerate(items):
        if isinstance(ir, OverlapIR):
            run.append(i)
            continue
        if len(run) > 1:
            runs.append(run)
        run = []
    return runs


def sort_run(items, run):
    """Selection sort of the run's items by decreasing wait_time; among equal maxima the last moves forward."""
    for i in range(len(run)):
        m = i
        for j in range(i + 1, len(run)):
            if items[run[j]].wait_time >= items[run[m]].wait_time:
                m = j
        items[run[i]], items[run[m]] = items[run[m]], items[run[i]]


def covered(y):
    """What an instruction covers of the wait of the one before it."""
    return y.wait_time if isinstance(y, OverlapIR) else y.overhead


def real_wait_times(items):
    """real_wait_time along one list, each instruction from its successor."""
    n = len(items)
    for idx in range(1, n):
        y = items[idx]
        if isinstance(y, (UnfixIR, PreIR)):
            continue
        if idx == n - 1:
            y.real_wait_time = y.wait_time
        x = items[idx - 1]
        x.real_wait_time = x.wait_time - covered(y)
    if n == 1:
        items[0].real_wait_time = items[0].wait_time
    return items


def count(n):
    """A filler count: a whole number (a whole-valued float counts as its int)."""
    if isinstance(n, float) and n.is_integer():
        return int(n)
    if not isinstance(n, int):
        raise TypeError(f"a filler count must be whole, not {n!r}")
    return n


def filler(make, n, line):
    out = []
    for _ in range(n):
        ir = make()
        ir.line = line
        out.append(ir)
    return out


def delay(cycles, line):
    d = IRDelay(cycles * CYCLE)
    d.line = line
    return d


def expand_pre(ir):
    n = count(ir.wait_time - ir.overhead)
    return [ir] + (filler(IRNop, n, ir.line) if n > 0 and not isinstance(ir, IREnvelope) else [])


def expand_overlap(ir):
    n = count(ir.real_wait_time - ir.overhead)
    return [ir] + filler(IRNop, max(n, 0), ir.line)


def expand_fix(ir):
    if isinstance(ir, LoadDDRIR):
        return [ir, IRWaitDDR()] + [IRNop() for _ in range(3)]
    n = count(ir.real_wait_time - ir.overhead)
    if n >= 6:
        return [ir, delay(n - 6, ir.line)] + filler(IRNop, 4, ir.line)
    return [ir] + filler(IRNop, max(n, 0), ir.line)


def expand_owner(ir):
    n = count(ir.real_wait_time - ir.irhead)
    twin = copy.copy(ir)
    twin.ir_sub = []
    for sub in ir.ir_sub:
        for kind, expand in ((PreIR, expand_pre), (FixIR, expand_fix), (OverlapIR, expand_overlap)):
            if isinstance(sub, kind):
                twin.ir_sub += expand(sub)
                break
    if n > 5:
        return [twin, delay(n - 5, ir.line)] + filler(IRNop, 3, ir.line)
    return [twin] + filler(IRNop, max(n, 0), ir.line)


def expand(items):
    out = []
    for ir in items:
        for kind, handler in ((PreIR, expand_pre), (UnfixIR, expand_owner), (OverlapIR, expand_overlap),
                              (FixIR, expand_fix), (ReconstitutionIR, lambda _ir: [])):
            if isinstance(ir, kind):
                out += handler(ir)
                break
    return out


class PlainTimingRule:
    """The timing rule of a kernel's rule list, in plain Python (no hardware loops)."""

    def order_ins(self, ir_list, **kwargs):
        top = list(ir_list)
        for ir in top:
            if isinstance(ir, UnfixIR):
                for run in overlap_runs(ir.ir_sub):
                    sort_run(ir.ir_sub, run)
        real_wait_times(top)
        for ir in top:
            if isinstance(ir, UnfixIR):
                real_wait_times(ir.ir_sub)
                if ir.ir_sub:
                    ir.real_wait_time = ir.wait_time - covered(ir.ir_sub[0])
        return expand(top)
