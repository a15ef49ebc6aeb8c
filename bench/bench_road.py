"""The road from a kernel to words on realistic kernels: the walk's and stagerun's growth, and kernel -> words.

Run:  python bench/bench_road.py [largest]      (largest kernel in statements, default 16000)

Kernels (shots of: wait for a trigger, play an envelope, wait, capture, wait; every 16 shots a capture into a
register and a branch on it), at 1k, 2k, 4k, 8k and 16k walked statements:
- written out:          every statement of every shot in the source text;
- compile-time loop:    the same shots as two nested compile-time `for` loops (blocks of 16 shots).

Rows per kernel and size (best of seven runs up to a quarter of the largest size, of three above; ms):
- walk:                 Kernel.form_kernel (the source parsed at construction, parsed again and walked), with the
                        collector paused as the package does it;
- walk, collector on:   the same walk with the collector pauses switched off (a stand-in for the walk before the
                        pauses), and the ratio of the two;
- stagerun:             the pass runner on the walked kernel (the IR is walked again before every timed run),
                        without the program-size checker: the larger kernels exceed the instrument's program
                        memory, which that checker refuses (so does the kernel -> words run below).
Growth: t(16k) / t(1k) of each row (linear growth gives 16), and the walk's time per IR instruction at 16k over
that at 1k (linear growth gives 1: the kernels hold whole blocks, so the 16k one walks about 17x the 1k one's work).

Written-out kernel -> words: a 10,000-shot kernel written out statement by statement (a trigger wait; per shot a
waveform-memory play, a 20 ns wait, a 1.024 us capture, a 1 us wait), as a script that generates kernels writes it:
kernel -> words in a loop of compiles with the collector on (each compile's deferred collection is paid inside the
loop), against one `ast.parse` of its text with the collector paused, in this thread's processor time; and the walk as form_kernel runs it (the
construction's syntax tree taken by the compile) beside a kernel built and then parsed (the text parsed twice).

Kernel -> words: a 10,000-shot compile-time loop (trigger wait, waveform-memory play, wait, capture per shot):
walk, stagerun and Abi.compile timed apart and together, in microseconds per machine word, with the machine's
load average (this machine is shared: the figure moves with the load).
"""
import gc
import os
import sys
import time

import numpy as np

from velmora import _testhooks as hooks  # noqa
from velmora.compiler.assembler import Abi
from velmora.orvix import _stagerun
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

SHOT = ["ov.wait_for_trigger()", "ov.play_wave(e, {amp})", "ov.wait(1e-7)", "ov.capture(1.024e-6, 0, 1.024e-6)",
        "ov.wait(2e-7)"]
BRANCH = ["r = ov.capture(1.024e-6, 0, 1.024e-6)", "if r == 1:", "    ov.play_wave(e, 0.25)", "else:",
          "    ov.wait(4e-9)"]
HEAD = ["e: ov.Envelope = ov.ins_envelope(np.ones(64))", "r: ov.Reg = 0"]
BLOCK = 16  # shots between two branches
PER_BLOCK = BLOCK * len(SHOT) + 4  # walked statements of one block: the shots, the capture, the if and one arm


def written_out(statements):
    """Source of a kernel with about `statements` statements, every one written out."""
    lines = ["def shots():"] + ["    " + s for s in HEAD]
    for b in range(max(1, statements // PER_BLOCK)):
        for s in range(BLOCK):
            amp = round(0.1 + 0.8 * ((b * BLOCK + s) % 97) / 97, 4)
            lines += ["    " + x.format(amp=amp) for x in SHOT]
        lines += ["    " + x for x in BRANCH]
    return "\n".join(lines) + "\n", ()


LOOP = """
def shots(amps: ov.Var, blocks: ov.Var):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    r: ov.Reg = 0
    a: ov.Var = 0
    b: ov.Var = 0
    for b in blocks:
        for a in amps:
            ov.wait_for_trigger()
            ov.play_wave(e, a)
            ov.wait(1e-7)
            ov.capture(1.024e-6, 0, 1.024e-6)
            ov.wait(2e-7)
        r = ov.capture(1.024e-6, 0, 1.024e-6)
        if r == 1:
            ov.play_wave(e, 0.25)
        else:
            ov.wait(4e-9)
"""


def compile_time_loop(statements):
    """The same shots as compile-time loops, walking about `statements` statements."""
    amps = [round(0.1 + 0.8 * s / BLOCK, 4) for s in range(BLOCK)]
    return LOOP.lstrip("\n"), (amps, list(range(max(1, statements // (PER_BLOCK + 1)))))


WORDS_KERNEL = """
def shots(waves: ov.Var, n: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    i: ov.Var = 0
    for i in n:
        ov.wait_for_trigger()
        ov.play_arb(w)
        ov.wait(1e-7)
        ov.capture(1.024e-6, 0, 1.024e-6)
"""


def best(fn, repeat=3, before=None):
    """The shortest of `repeat` timed calls of fn() (before() runs untimed ahead of each), and fn's last result."""
    times, result = [], None
    for _ in range(repeat):
        if before is not None:
            before()
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def walk(src, args):
    return kmod.Kernel.form_kernel(src, args)


def walk_for_passes(src, args):
    """The walked kernel without the program-size checker: these kernels are larger than the instrument's
    program memory, which that checker refuses."""
    k = walk(src, args)
    k.pass_params["checkers"] = [c for c in k.pass_params["checkers"] if c.__name__ != "IRNumberChecker"]
    return k


def measure(make, sizes):
    """Per size: (statements walked, IR instructions, walk, walk with the collector on, stagerun) in seconds."""
    rows = []
    for n in sizes:
        src, args = make(n)
        reps = 7 if n <= sizes[-1] // 4 else 3  # the small sizes, the growth's denominator, are the noisiest
        t_walk, k = best(lambda: walk(src, args), reps)
        hooks.set_collector_pauses(False)
        try:
            t_on, _ = best(lambda: walk(src, args), reps)
        finally:
            hooks.set_collector_pauses(True)
        held = []
        t_run, _ = best(lambda: stagerun(held[-1]), reps,
                        before=lambda: held.clear() or held.append(walk_for_passes(src, args)))
        held.clear()
        rows.append((n, len(k.instruction_list), t_walk, t_on, t_run))
        del held, k
    return rows


def report(title, rows):
    print(f"{title}:")
    print(f"  {'statements':>10} {'IR':>7} {'walk ms':>9} {'walk, gc on':>12} {'on/paused':>10} {'stagerun ms':>12}")
    for n, n_ir, t_walk, t_on, t_run in rows:
        print(f"  {n:>10} {n_ir:>7} {t_walk * 1e3:>9.1f} {t_on * 1e3:>12.1f} {t_on / t_walk:>9.2f}x "
              f"{t_run * 1e3:>12.1f}")
    first, last = rows[0], rows[-1]
    scale = last[0] / first[0]
    print(f"  growth t({last[0]})/t({first[0]}) (linear: {scale:.0f}): walk {last[2] / first[2]:.1f}, "
          f"walk with the collector on {last[3] / first[3]:.1f}, stagerun {last[4] / first[4]:.1f}")
    # the kernels hold whole blocks of shots, so the sizes' ratio is not quite the work's: the IR's is
    print(f"  the IR grows {last[1] / first[1]:.1f}x; walk time per IR instruction at {last[0]} / at {first[0]}: "
          f"{(last[2] / last[1]) / (first[2] / first[1]):.2f}")


def kernel_to_words(shots):
    waves = {"a": np.linspace(-0.5, 0.5, 64)}
    src = WORDS_KERNEL.lstrip("\n")
    steps = {}

    def road():
        t0 = time.perf_counter()
        k = walk_for_passes(src, (waves, list(range(shots))))
        t1 = time.perf_counter()
        _data, text = stagerun(k)
        t2 = time.perf_counter()
        words = Abi.compile(text)
        t3 = time.perf_counter()
        steps.update(walk=t1 - t0, stagerun=t2 - t1, assemble=t3 - t2)
        return words

    best_total, words, best_steps = None, None, None
    for _ in range(3):
        gc.collect()
        t0 = time.perf_counter()
        words = road()
        total = time.perf_counter() - t0
        if best_total is None or total < best_total:
            best_total, best_steps = total, dict(steps)
    n_words = len(words) // 8
    load = os.getloadavg()
    print(f"kernel -> words: {shots} shots as a compile-time loop, {n_words} words")
    print(f"  end to end {best_total * 1e3:8.1f} ms   {best_total / n_words * 1e6:6.2f} us per word   "
          f"(load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores)")
    for name, t in best_steps.items():
        print(f"  {name:<10} {t * 1e3:8.1f} ms   {t / n_words * 1e6:6.2f} us per word")
    # stagerun's two routes for the rules side by side on this kernel (each on a freshly walked kernel)
    best_route = {True: None, False: None}
    reached = None
    try:
        for _ in range(3):
            for on in (True, False):
                _stagerun._set_program_route(on)
                k = walk_for_passes(src, (waves, list(range(shots))))
                gc.collect()
                t0 = time.perf_counter()
                stagerun(k)
                t = time.perf_counter() - t0
                best_route[on] = t if best_route[on] is None else min(best_route[on], t)
                if on:
                    reached = (_stagerun._last_route(), _stagerun._last_filler_made())
    finally:
        _stagerun._set_program_route(True)
    print(f"  stagerun, passes on the program {best_route[True] / n_words * 1e6:6.2f} us per word, one call at a "
          f"time {best_route[False] / n_words * 1e6:6.2f} us per word (ratio {best_route[False] / best_route[True]:.2f})")
    print(f"  program route reached {reached[0]}, filler objects made {reached[1]}")


def written_out_shots(shots):
    """Source of the written-out kernel of `shots` shots."""
    lines = ["def shots(waves: ov.Var):", "    w: ov.ArbWave = ov.init_arbwave(waves, 'a')", "    ov.wait_for_trigger()"]
    for _ in range(shots):
        lines += ["    ov.play_arb(w)", "    ov.wait(2e-8)", "    ov.capture(1.024e-6, 0, 1.024e-6)", "    ov.wait(1e-6)"]
    return "\n".join(lines) + "\n"


def written_out_to_words(shots):
    """Timed in this thread's processor time (time.thread_time): the machine is shared, and wall time moves with
    its load far more than these ratios do."""
    import ast
    clock = time.thread_time

    def timed(fn):
        gc.collect()
        t0 = clock()
        fn()
        return clock() - t0
    src = written_out_shots(shots)
    args = ({"a": np.linspace(-0.5, 0.5, 64)},)

    def parse_paused():
        gc.disable()
        try:
            ast.parse(src)
        finally:
            gc.enable()

    t_parse = min(timed(parse_paused) for _ in range(3))

    def built_then_parsed():
        k = kmod.Kernel(src=src, args=args)
        k.parse()
        return k

    def road(make):
        k = make()
        k.pass_params["checkers"] = [c for c in k.pass_params["checkers"] if c.__name__ != "IRNumberChecker"]
        _data, text = stagerun(k)
        return Abi.compile(text)

    def loop(make, rounds=4):
        """Seconds per kernel -> words in a loop of compiles with the collector on (every compile pays the
        collection its predecessor left), and the words."""
        words = road(make)
        t0 = clock()
        for _ in range(rounds):
            words = road(make)
        return (clock() - t0) / rounds, words

    handed = kmod._trees_handed()
    t_loop, words = loop(lambda: walk(src, args))
    handed = kmod._trees_handed() - handed
    t_loop_two, _ = loop(built_then_parsed)
    n_words = len(words) // 8

    def deferred():
        """The first allocations after a compile: the collection the compile left."""
        k = walk(src, args)
        t0 = clock()
        [[] for _ in range(1000)]
        t = clock() - t0
        del k
        gc.collect()
        return t

    t_deferred = min(deferred() for _ in range(3))

    t_one = min(timed(lambda: walk(src, args)) for _ in range(3))
    t_two = min(timed(built_then_parsed) for _ in range(3))
    load = os.getloadavg()
    print(f"written-out kernel -> words: {shots} shots, {len(src) / 1e3:.0f} kB of text, {n_words} words "
          f"(load average {load[0]:.1f})")
    print(f"  one ast.parse, collector paused {t_parse * 1e3:8.1f} ms")
    print(f"  kernel -> words, collector on    {t_loop * 1e3:8.1f} ms   {t_loop / n_words * 1e6:6.2f} us per word   "
          f"{t_loop / t_parse:.2f}x the parse (target 2x); {handed} of 5 compiles took their construction's tree")
    print(f"  the same, text parsed twice      {t_loop_two * 1e3:8.1f} ms   {t_loop_two / t_parse:.2f}x the parse "
          f"(ratio to one parse {t_loop_two / t_loop:.2f})")
    print(f"  the collection a compile leaves to the next allocation {t_deferred * 1e3:6.1f} ms "
          f"({t_deferred / t_loop:.0%} of kernel -> words)")
    print(f"  walk: form_kernel {t_one * 1e3:8.1f} ms, built then parsed (two parses) {t_two * 1e3:8.1f} ms "
          f"(ratio {t_two / t_one:.2f})")


def main():
    largest = int(sys.argv[1]) if len(sys.argv) > 1 else 16000
    sizes = [largest // 16, largest // 8, largest // 4, largest // 2, largest]
    report("written out", measure(written_out, sizes))
    report("compile-time loop", measure(compile_time_loop, sizes))
    kernel_to_words(10000)
    written_out_to_words(10000)


if __name__ == "__main__":
    main()
