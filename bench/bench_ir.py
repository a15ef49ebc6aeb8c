"""Cost per object of the C++ IR classes against plain Python classes of the same shape.

Run:  python bench/bench_ir.py [N]

Each row times one operation over N objects (default 20,000), best of several
repetitions, for the package's classes (C++) and for a pure-Python tree written
below (same bases, same fields, same properties, same text), side by side in
this one run. "ratio" is Python time / C++ time: above 1 means the C++ classes
are faster. The machine is shared and noisy; compare ratios, not absolute times.

What each row measures:
- create:          IRFrame(freq, phase, idx, kernel=k) from Python (tag drawn, five base fields, three own);
                   the Python tree draws its tag from uuid4 as the class contract describes, which
                   dominates its time, so a second row gives it a cheap counter tag instead.
- overhead+wait:   reading the two timing properties from Python.
- isinstance (Py): one category test per object from Python (isinstance(o, FixIR)).
- categories (C++ vs Py loop): the ten category memberships of every object,
                   by the C++ bitmask (hooks.category_counts) vs a Python loop of isinstance calls.
- timing walk:     the timing rule's overlap ordering and real_wait_time stages over a grouped list
                   (hooks.scan in C++; the same algorithm in Python for the Python tree): category tests,
                   wait_time/overhead reads, one attribute write per object.
- str() from Py:   str(o) called from Python for every object.
- text (C++):      the text of every object made by a C++ loop (hooks.texts) vs [str(o) ...] in Python.
- copy.copy:       shallow copy of every object.
- destroy:         dropping the last reference to a list of N objects.

Then a whole program (program_main; classes and builder in ir_program.py): N instructions, mostly
no-operation and delay filler around trigger-wait groups of frame updates, trigger outputs, plays,
captures, waits, labels and jumps, as the ordering rules leave them. Both trees are first checked to give
identical texts, timing and fields. Rows (ns per object; ratio = Python tree / C++ classes):
- construction:    building the program from Python (both trees by one builder).
- scan:            hooks.scan over the grouped program vs the same algorithm in Python (py_scan above).
- text pass (Py):  the translator's loop (len() of every line for the longest, then str() of every line
                   padded to that length + 8) run from Python, on the C++ objects vs on the Python tree.
- text pass (C++): the same loop in C++ (hooks.program_text) vs the Python loop on the Python tree.
The target is a scan and a text pass at least 5x faster in C++; the last lines print the ratios.
"""
import copy
import gc
import math
import sys
import time
import uuid

from velmora.orvix import _ir
from velmora import _testhooks as hooks

import ir_program


# ---------------------------------------------------------------- the Python tree of the same shape --
# The base, the categories and the instructions live in ir_program.py; IRFrame is added here.
PyGenTagMixin, PyIRBase = ir_program.GenTagMixin, ir_program.IRBase
PY_CATS = [ir_program.PreIR, ir_program.UnfixIR, ir_program.FixIR, ir_program.LoadDDRIR, ir_program.OverlapIR,
           ir_program.HalfPreIR, ir_program.FakeIR, ir_program.SimulationIR, ir_program.ReconstitutionIR,
           ir_program.JumpImmIR]
PyPreIR, PyFixIR, PyOverlapIR = PY_CATS[0], PY_CATS[2], PY_CATS[4]


class PyIRFrame(PyPreIR):
    def __init__(self, freq, phase, idx, **kwargs):
        super().__init__(**kwargs)
        self.freq = freq
        self.phase = phase
        self.idx = idx
        self.real_wait_time = 6

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        return 6

    def _pack_cmd(self):
        mask = format(1 << self.idx, "032b")
        f = round(self.freq / 2.5e8 * 4294967296 / 32)
        p = round(self.phase / (2 * math.pi) * 4294967296 / 32)
        return f"fmsi 0b{mask} {f} {p}"


def py_scan(top, unfix=None, pre=None, overlap=None):
    """The timing rule's overlap ordering and real_wait_time stages, as hooks.scan does them."""
    unfix, pre, overlap = unfix or PY_CATS[1], pre or PyPreIR, overlap or PyOverlapIR

    def process(items):
        n = len(items)
        for idx in range(1, n):
            y = items[idx]
            if isinstance(y, (unfix, pre)):
                continue
            if idx == n - 1:
                y.real_wait_time = y.wait_time
            x = items[idx - 1]
            x.real_wait_time = x.wait_time - (y.wait_time if isinstance(y, overlap) else y.overhead)
        if n == 1:
            items[0].real_wait_time = items[0].wait_time

    for o in top:
        if isinstance(o, unfix):
            sub, run = o.ir_sub, []
            for i, s in enumerate(sub + [None]):
                if s is not None and isinstance(s, overlap):
                    run.append(i)
                    continue
                if len(run) > 1 and s is not None:
                    for a in range(len(run)):
                        m = a
                        for b in range(a + 1, len(run)):
                            if sub[run[b]].wait_time >= sub[run[m]].wait_time:
                                m = b
                        sub[run[a]], sub[run[m]] = sub[run[m]], sub[run[a]]
                run = []
    process(top)
    for o in top:
        if isinstance(o, unfix):
            process(o.ir_sub)
            if o.ir_sub:
                f = o.ir_sub[0]
                o.real_wait_time = o.wait_time - (f.wait_time if isinstance(f, overlap) else f.overhead)
    return top


def py_category_counts(items, cats):
    counts = [0] * (len(cats) + 1)
    for o in items:
        if not isinstance(o, PyIRBase):
            counts[-1] += 1
        for i, c in enumerate(cats):
            if isinstance(o, c):
                counts[i] += 1
    return counts


# ---------------------------------------------------------------------------------------- timing --
class Kernel:
    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        del result  # freeing the result is not part of the operation
        gc.enable()
    return min(times)


def destroy_time(make, repeat=5):
    times = []
    for _ in range(repeat):
        items = make()
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        del items
        times.append(time.perf_counter() - t0)
        gc.enable()
    return min(times)


ROWS = []


def row(name, n, t_cpp, t_py):
    ROWS.append((name, n, t_cpp, t_py))
    print(f"{name:<34}{t_cpp / n * 1e9:>12.1f}{t_py / n * 1e9:>12.1f}{t_py / t_cpp:>9.2f}", flush=True)
    return t_py / t_cpp


def main(n=20000):
    k = Kernel()
    print(f"N = {n} objects per row; ns per object (best of 5); ratio = Python / C++")
    print(f"{'operation':<34}{'C++':>12}{'Python':>12}{'ratio':>9}")

    def make_cpp():
        return [_ir.IRFrame(1e8, 0.5, i % 16, kernel=k) for i in range(n)]

    def make_py():
        return [PyIRFrame(1e8, 0.5, i % 16, kernel=k) for i in range(n)]

    row("create", n, best(make_cpp), best(make_py))
    # The same with the Python tree drawing its tags from a counter instead of uuid4,
    # to show the cost of the object machinery alone.
    counter = iter(range(10 ** 12))
    PyGenTagMixin.generate_tag = property(lambda self: f"{next(counter):010x}")
    row("create (Py tags from a counter)", n, best(make_cpp), best(make_py))
    PyGenTagMixin.generate_tag = property(lambda self: uuid.uuid4().hex[:10])
    cpp, py = make_cpp(), make_py()

    row("overhead+wait (2 reads)", n, best(lambda: [o.overhead + o.wait_time for o in cpp]),
        best(lambda: [o.overhead + o.wait_time for o in py]))
    row("isinstance (Py), 1 test", n, best(lambda: [isinstance(o, _ir.FixIR) for o in cpp]),
        best(lambda: [isinstance(o, PyFixIR) for o in py]))

    cats = [_ir.PreIR, _ir.UnfixIR, _ir.FixIR, _ir.LoadDDRIR, _ir.OverlapIR, _ir.HalfPreIR, _ir.FakeIR,
            _ir.SimulationIR, _ir.ReconstitutionIR, _ir.JumpImmIR]
    mixed_cpp = [(c() if i % 2 else _ir.IRFrame(0, 0, 1)) for i, c in zip(range(n), cats * (n // 10 + 1))]
    mixed_py = [(c() if i % 2 else PyIRFrame(0, 0, 1)) for i, c in zip(range(n), PY_CATS * (n // 10 + 1))]
    for lst in (mixed_cpp, mixed_py):  # every group owner takes the next four objects as its group
        for i, o in enumerate(lst):
            if isinstance(o, (_ir.UnfixIR, PY_CATS[1])):
                o.ir_sub = lst[i + 1:i + 5]
    assert hooks.category_counts(mixed_cpp) == py_category_counts(mixed_py, PY_CATS)
    row("categories (C++ bits vs Py loop)", n, best(lambda: hooks.category_counts(mixed_cpp)),
        best(lambda: py_category_counts(mixed_py, PY_CATS)))
    row("categories (Py loop on C++ objs)", n, best(lambda: py_category_counts(mixed_cpp, cats)),
        best(lambda: py_category_counts(mixed_py, PY_CATS)))
    row("timing walk (_scan vs Py)", n, best(lambda: hooks.scan(mixed_cpp)), best(lambda: py_scan(mixed_py)))
    assert [o.real_wait_time for o in mixed_cpp] == [o.real_wait_time for o in mixed_py]
    row("timing walk (Py loop on C++ objs)", n,
        best(lambda: py_scan(mixed_cpp, _ir.UnfixIR, _ir.PreIR, _ir.OverlapIR)), best(lambda: py_scan(mixed_py)))

    assert [str(o) for o in cpp[:50]] == [str(o) for o in py[:50]]
    row("str() from Python", n, best(lambda: [str(o) for o in cpp]), best(lambda: [str(o) for o in py]))
    row("text of all (C++ loop vs Py)", n, best(lambda: hooks.texts(cpp)), best(lambda: [str(o) for o in py]))
    row("len() from Python", n, best(lambda: [len(o) for o in cpp]), best(lambda: [len(o) for o in py]))
    row("copy.copy", n, best(lambda: [copy.copy(o) for o in cpp]), best(lambda: [copy.copy(o) for o in py]))
    row("destroy", n, destroy_time(make_cpp), destroy_time(make_py))
    return ROWS


# ------------------------------------------------------------------------------------ a whole program --
def check_same_program(top_cpp, top_py, flat_cpp, flat_py, first=400):
    """Both trees give the same program: classes, fields, timing and texts."""
    P = ir_program
    objs_cpp, objs_py = P.all_objects(top_cpp), P.all_objects(top_py)
    assert [type(o).__name__ for o in objs_cpp] == [type(o).__name__ for o in objs_py]
    for a, b in zip(objs_cpp[:first], objs_py[:first]):
        assert list(vars(a)) == list(vars(b)), type(a).__name__
        assert (a.overhead, a.wait_time) == (b.overhead, b.wait_time), type(a).__name__
        if isinstance(a, _ir.SimulationIR):
            assert a.duration == b.duration, type(a).__name__
    for a, b in zip(flat_cpp[:first], flat_py[:first]):
        assert (str(a), len(a)) == (str(b), len(b)), type(a).__name__
    lines = P.text_pass(flat_py)
    assert hooks.program_text(flat_cpp) == P.text_pass(flat_cpp) == lines
    hooks.scan(top_cpp)
    py_scan(top_py, P.UnfixIR, P.PreIR, P.OverlapIR)
    assert [o.real_wait_time for o in objs_cpp] == [o.real_wait_time for o in objs_py]


def program_main(n=20000):
    P = ir_program
    k_cpp, k_py = P.Kernel(), P.Kernel()
    top_cpp, top_py = P.build_program(_ir, k_cpp, n), P.build_program(P, k_py, n)
    flat_cpp, flat_py = P.flatten_and_number(_ir, top_cpp, k_cpp), P.flatten_and_number(P, top_py, k_py)
    check_same_program(top_cpp, top_py, flat_cpp, flat_py)
    objs = P.all_objects(top_py)
    kinds = {}
    for o in objs:
        kinds[type(o).__name__] = kinds.get(type(o).__name__, 0) + 1
    filler = kinds.get("IRNop", 0) + kinds.get("IRDelay", 0)
    print(f"\nProgram of {len(objs)} instructions ({100 * filler / len(objs):.0f} % IRNop/IRDelay filler), "
          f"{len(flat_py)} printed lines; ns per instruction or line")
    print("  " + ", ".join(f"{name} {count}" for name, count in sorted(kinds.items(), key=lambda kv: -kv[1])))
    print(f"{'operation':<34}{'C++':>12}{'Python':>12}{'ratio':>9}")

    row("construction", len(objs), best(lambda: P.build_program(_ir, P.Kernel(), n)),
        best(lambda: P.build_program(P, P.Kernel(), n)))
    counter = iter(range(10 ** 12))
    P.GenTagMixin.generate_tag = property(lambda self: f"{next(counter):010x}")
    row("construction (Py tags: counter)", len(objs), best(lambda: P.build_program(_ir, P.Kernel(), n)),
        best(lambda: P.build_program(P, P.Kernel(), n)))
    P.GenTagMixin.generate_tag = property(lambda self: uuid.uuid4().hex[:10])

    def py_scan_program():
        return py_scan(top_py, P.UnfixIR, P.PreIR, P.OverlapIR)

    scan = row("scan (_scan vs Py)", len(objs), best(lambda: hooks.scan(top_cpp)), best(py_scan_program))
    row("scan (Py loop on C++ objs)", len(objs),
        best(lambda: py_scan(top_cpp, _ir.UnfixIR, _ir.PreIR, _ir.OverlapIR)), best(py_scan_program))
    text_py = best(lambda: P.text_pass(flat_py))
    text_a = row("text pass (Py loop on C++ objs)", len(flat_py), best(lambda: P.text_pass(flat_cpp)), text_py)
    text_b = row("text pass (C++ _program_text)", len(flat_py), best(lambda: hooks.program_text(flat_cpp)), text_py)
    print(f"program ratios (target >= 5): scan {scan:.1f}x, text pass from Python {text_a:.1f}x, "
          f"text pass in C++ {text_b:.1f}x", flush=True)
    return ROWS


if __name__ == "__main__":
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    main(size)
    program_main(size)
