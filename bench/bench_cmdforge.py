"""Speed of the command-queue assembler, measured side by side in one run.

Prints ratios only; never asserts. Runs in a few seconds.

  1. Assembler.assemble() on the default channel map with 12 DA channels of
     10,240 drive words, 2 AD channels of 10,000 probe words and full
     envelope memories, against a numpy copy of the same number of output
     bytes (the memory floor). Timed for the first call (every word packed),
     the second (packed again, and kept), later calls with nothing changed
     (kept words checked record by record and copied) and after one field in
     every tenth drive record changed; once with the queues holding the records as the caller
     built them, once holding the assembler's own copies of them (as
     set_chnl_cmdq leaves them), whose memory layout differs. The intake
     packs the queues it makes as it makes them; the first call after it
     checks them and copies their words; the first call is also timed
     after set_chnl_cmdq of every channel. The closing "targets" line gives
     the worst first call after an intake and the worst layout's later
     calls against the new-array copy, and the floor under them all: the same
     call with every queue empty (making the output arrays and stacking the
     envelope memories, whose fresh pages cost the most on a loaded machine).
  2. Assembler.set_chnl_cmdq with 5k, 10k and 20k records: time per record
     should stay flat (linear growth).
  3. Envelope layout of 50 envelopes that fill the memory, against numpy
     quantising the same samples and copying them into a memory image.
"""

import gc
import time

import numpy as np

from velmora.compiler import cmdforge as cf

from bench_support import best


def drive_queue(n, rng):
    """n drive records of mixed kinds, linked as the intake would leave them."""
    out = []
    for i in range(n):
        k = i % 8
        if k == 0:
            r = cf.QInsFrame(f"f{i}", float(rng.uniform(0, 4e9)))
            r.frame_idx = i % 64
        elif k == 1:
            r = cf.QInsPlayWave(f"p{i}", "f", "e", float(rng.uniform(0, 1)), float(rng.uniform(0, 1e9)),
                                float(rng.uniform(-6, 6)))
            r.frame_idx = i % 64
            r.envelop_slice = slice(64 * (i % 100), 64 * (i % 100) + 256, 200)
        elif k == 2:
            r = cf.QInsPlayZero(f"z{i}", float(rng.uniform(0, 1e-5)))
        elif k == 3:
            r = cf.QInsMov(f"m{i}", i % 16, i, "+" if i % 2 else "=")
        elif k == 4:
            r = cf.QInsIncPhase(f"i{i}", float(rng.uniform(-10, 10)), "f")
        elif k == 5:
            r = cf.QInsJumpWithReg(f"j{i}", 1, 5, "x")
            r.ins_idx = i // 2
        elif k == 6:
            r = cf.QInsWaitTrig(f"w{i}")
        else:
            r = cf.QInsResetF(f"r{i}", "all", "f")
        out.append(r)
    return out


def probe_queue(n_words, rng):
    out, words, i = [], 0, 0
    box = cf.QNumber()
    box.value = 1e-7
    while words < n_words:
        k = i % 4
        if k == 0:
            out.append(cf._QInsPTrigDelay(f"d{i}", float(rng.uniform(0, 1e-3))))
        elif k == 1:
            out.append(cf.QInsCapture(f"c{i}", 1e-6))
        elif k == 2:
            out.append(cf._QInsPWaitTrig(f"w{i}"))
        else:
            j = cf._QInsPJump(f"j{i}", "x")
            j.ins_idx = i
            out.append(j)
        words += 1
        i += 1
    return out


def bench_assemble(rng):
    nbytes = 12 * 81920 * 4 + 12 * 102400 * 2 + 2 * 10000 * 16
    src = np.ones(nbytes, dtype=np.uint8)
    dst = np.empty_like(src)
    t_copy = best(lambda: np.copyto(dst, src), repeat=15)
    t_alloc_copy = best(lambda: src.copy(), repeat=15)
    print(f"assemble (12 x 10240 drive words, 2 x 10000 probe words, full envelope memories, {nbytes/1e6:.1f} MB)")
    print(f"  numpy copyto {t_copy*1e3:6.2f} ms | numpy copy (new array) {t_alloc_copy*1e3:6.2f} ms")
    worst_first = worst_later = 0.0
    for layout in ("records as built", "intake copies"):
        drive = {da: drive_queue(10240, rng) for da in cf.Assembler().drive_cmdq}
        probe = {ad: probe_queue(10000, rng) for ad in (1, 2)}

        def fresh():
            a = cf.Assembler()
            take = (lambda q: q) if layout == "records as built" else (lambda q: a.extract_envelop(3, q)[1])
            for da, q in drive.items():
                a.drive_cmdq[da] = take(q)
                a.envelop_cache[da][:] = rng.integers(-16383, 16383, a.envelop_cache[da].size, dtype=np.int16)
            for ad, q in probe.items():
                a.probe_cmdq[ad] = take(q)
            return a

        firsts, seconds = [], []
        for _ in range(5):
            a = fresh()
            for times in (firsts, seconds):
                t0 = time.perf_counter()
                a.assemble()
                times.append(time.perf_counter() - t0)
        t_asm = best(a.assemble, repeat=15)
        changed = []
        for _ in range(5):
            for q in a.drive_cmdq.values():
                for r in q[::10]:
                    r.tag = r.tag  # same value: the dict is written all the same
            t0 = time.perf_counter()
            a.assemble()
            changed.append(time.perf_counter() - t0)
        print(f"  {layout}:")
        for label, t in (("first call", min(firsts)), ("second call (words kept from now on)", min(seconds)),
                         ("later calls, nothing changed", t_asm),
                         ("after a field set in every 10th drive record", min(changed))):
            print(f"    {label:46s} {t*1e3:7.2f} ms   ratio to copyto {t/t_copy:5.1f}x   to new-array copy "
                  f"{t/t_alloc_copy:5.1f}x")
        if layout == "intake copies":  # the only layout that went through the intake
            worst_first = min(firsts) / t_alloc_copy
        worst_later = max(worst_later, t_asm / t_alloc_copy)
    t_first = first_after_set_chnl_cmdq(rng)
    print("  set_chnl_cmdq of every DA channel (8000 records each), then:")
    print(f"    {'first call':46s} {t_first*1e3:7.2f} ms   ratio to copyto {t_first/t_copy:5.1f}x   to new-array copy "
          f"{t_first/t_alloc_copy:5.1f}x")
    worst_first = max(worst_first, t_first / t_alloc_copy)
    t_empty = empty_queues(rng)
    print(f"  every queue empty (the output arrays alone)    {t_empty*1e3:7.2f} ms   ratio to copyto "
          f"{t_empty/t_copy:5.1f}x   to new-array copy {t_empty/t_alloc_copy:5.1f}x")
    print(f"  targets: first assemble after intake {worst_first:5.1f}x a numpy copy of its output bytes (<= 10x); "
          f"later calls (worst layout) {worst_later:5.1f}x (<= 5x); the arrays alone {t_empty/t_alloc_copy:5.1f}x")


def empty_queues(rng):
    """assemble() of the default channel map with full envelope memories and every queue empty: making the
    output arrays, stacking the envelope memories (the floor under every call above)."""
    a = cf.Assembler()
    for da in a.drive_cmdq:
        a.drive_cmdq[da] = []
        a.envelop_cache[da][:] = rng.integers(-16383, 16383, a.envelop_cache[da].size, dtype=np.int16)
    for ad in a.probe_cmdq:
        a.probe_cmdq[ad] = []
    return best(a.assemble, repeat=15)


def intake_list(n, rng):
    """n records of a channel's list as a kernel hands it over (envelope, frame, plays, moves, jumps)."""
    out = [cf.QInsEnvelop("e", rng.uniform(-1, 1, 200)), cf.QInsFrame("f", 1e8)]
    makers = (lambda i: cf.QInsPlayWave(f"p{i}", "f", "e", 0.5, 0.0, 0.0),
              lambda i: cf.QInsPlayZero(f"z{i}", 1e-7),
              lambda i: cf.QInsMov(f"m{i}", 0, i),
              lambda i: cf.QInsWaitTrig(f"w{i}"),
              lambda i: cf.QInsIncPhase(f"i{i}", 0.1, "f"),
              lambda i: cf.QInsJump(f"j{i}", f"p{i - 5}"))
    out += [makers[i % 6](i) for i in range(n - 2)]
    return out


def first_after_set_chnl_cmdq(rng):
    """The first assemble() after set_chnl_cmdq of every DA channel (best of three assemblers)."""
    lists = {da: intake_list(8000, rng) for da in cf.Assembler().drive_cmdq}
    firsts = []
    for _ in range(3):
        a = cf.Assembler()
        for da, lst in lists.items():
            a.set_chnl_cmdq(da, lst)
        t0 = time.perf_counter()
        a.assemble()
        firsts.append(time.perf_counter() - t0)
    return min(firsts)


def bench_intake(rng):
    print("set_chnl_cmdq (mixed records with envelopes, frames, captures, trigger waits, jumps)")
    intake_sizes(rng)
    print("  the same with the cyclic garbage collector paused (its passes over the live records add noise):")
    gc.disable()
    try:
        intake_sizes(rng)
    finally:
        gc.enable()


def intake_sizes(rng):
    base = None
    for n in (5120, 10240, 20480):
        lst = [cf.QInsEnvelop("e", rng.uniform(-1, 1, 200)), cf.QInsFrame("f", 1e8)]
        for i in range(n - 2):
            k = i % 6
            if k == 0:
                lst.append(cf.QInsPlayWave(f"p{i}", "f", "e", 0.5, 0.0, 0.0))
            elif k == 1:
                lst.append(cf.QInsPlayZero(f"z{i}", 1e-7))
            elif k == 2:
                lst.append(cf.QInsCapture(f"c{i}", 3.2e-7))
            elif k == 3:
                lst.append(cf.QInsWaitTrig(f"w{i}"))
            elif k == 4:
                lst.append(cf.QInsMov(f"m{i}", 0, i))
            else:
                lst.append(cf.QInsJump(f"j{i}", f"p{i - 5}"))
        a = cf.Assembler()
        a.set_probe_delay(1, 1e-7)
        t = best(lambda: a.set_chnl_cmdq(3, lst), repeat=3)
        per = t / n * 1e6
        base = base or per
        print(f"  {n:6d} records: {t*1e3:8.2f} ms  {per:6.3f} us/record  (per-record cost vs 5k: {per/base:4.2f}x)")


def bench_envelopes(rng):
    a = cf.Assembler()
    n = (102400 - 16) // 50 // 32 * 32
    samples = [rng.uniform(-1, 1, n) for _ in range(50)]
    envs = [cf.QInsEnvelop(f"e{i}", s) for i, s in enumerate(samples)]
    mem = np.zeros(102400, dtype=np.int16)

    def numpy_floor():
        mem[:16] = cf.global_config["envelope_head"]
        mem[16:] = 0
        pos = 16
        for s in samples:
            mem[pos:pos + n] = (s * 16383).astype(np.int16)
            pos += n

    t_lay = best(lambda: a.extract_envelop(3, envs), repeat=7)
    t_np = best(numpy_floor, repeat=7)
    print(f"envelope layout (50 envelopes of {n} samples filling the memory)")
    print(f"  extract_envelop {t_lay*1e3:6.2f} ms | numpy quantise + copy {t_np*1e3:6.2f} ms | ratio {t_lay/t_np:4.1f}x")


def main():
    rng = np.random.default_rng(1)
    bench_assemble(rng)
    bench_intake(rng)
    bench_envelopes(rng)


if __name__ == "__main__":
    main()
