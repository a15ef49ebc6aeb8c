"""Throughput of Abi.compile on translator-style programs, side by side with
a minimal pure-Python assembler loop and a plain copy of the input.

Prints lines per second and ns per line of each, and the ratios; asserts
nothing. Usage: python bench/bench_assembler.py [--lines N] [--repeat R]
"""
import argparse
import random
import struct
import time

from velmora.compiler.assembler import Abi, AsmSyntaxError

# (line, words) templates of what the translator writes
ONE_WORD = [
    "nop", "wtg", "wnt", "stop", "witi 30", "witi 1250", "elw %A0", "eclr !E0|!E1", "gtg 3",
    "movi %A1 100", "addi %A1 %A1 1", "cap 1 0", "witi 4 # settle",
]
TWO_WORD = [
    "plyiddr 0, 2000, 1, 0, 0, 0, 0, 0", "plyiddr 32768, 200, 1, 0, 0, 1, 1, 0", "lodiddr 0, 200, 1, 1",
    "gtsi 3,10,100,2,1", "fmsi 0x3 100 200", "plyi 0 0 2 32767 0 0 0", "pth 0x3 -1",
]


def varied(rnd, line):
    """The same statement with operands that change from line to line."""
    if line.startswith("witi"):
        return f"witi {rnd.randrange(1, 100000)}"
    if line.startswith("plyiddr"):
        return f"plyiddr {rnd.randrange(0, 1 << 24, 16)}, {rnd.randrange(16, 16384)}, {rnd.randrange(1, 64)}, 0, 0, 0, 0, 0"
    if line.startswith("movi"):
        return f"movi %A{rnd.randrange(8)} {rnd.randrange(-1000, 100000)}"
    return line


def make_program(n, seed=7, distinct=False):
    """n lines: mostly one-word statements, some two-word ones, labels,
    "$n" jumps, branches and loops to statement starts, and comments.
    With `distinct`, waits, plays and moves get operands that change from
    line to line (few lines repeat)."""
    rnd = random.Random(seed)
    pick = (lambda pool: varied(rnd, rnd.choice(pool))) if distinct else rnd.choice
    lines = []
    word = 3  # first word of the caller's first statement
    low_starts = [3]  # words that begin a statement (valid "$n" targets are these minus 3)
    labels = 0
    while len(lines) < n:
        r = rnd.random()
        if r < 0.02:
            if word < 65000:
                lines.append(f".L{labels}")
                labels += 1
            else:
                lines.append("# label")
            continue
        if r < 0.03:
            lines.append("# section")
            continue
        if r < 0.09:
            # the address field has 16 bits: targets stay in the first 64 Ki words
            target = rnd.choice(low_starts[-50:]) - 3
            kind = rnd.random()
            if kind < 0.4:
                lines.append(f"jali ${target}")
            elif kind < 0.7:
                lines.append(f"beqi %A0 !EVTG ${target}")
            elif kind < 0.85:
                lines.append(f"lopi 2 ${target}")
            else:
                lines.append(f"jali .L{rnd.randrange(labels)}" if labels else "jali $0")
            if word < 65000:
                low_starts.append(word)
            word += 1
            continue
        if r < 0.20:
            lines.append(pick(TWO_WORD))
            if word < 65000:
                low_starts.append(word)
            word += 2
            continue
        lines.append(pick(ONE_WORD))
        if word < 65000:
            low_starts.append(word)
        word += 1
    return "\n".join(lines)


def translator_layout(n, seed=11):
    """n lines as the translator writes them: statements only (no labels or
    comment lines), operands changing from line to line, mostly no-operation
    filler, "$n" jumps back to statements already written; every text padded
    with blanks to 8 more than the longest, then "# seq idx tag " and the
    line's own hardware index."""
    rnd = random.Random(seed)
    texts = []
    word = 0
    starts = [0]
    while len(texts) < n:
        r = rnd.random()
        if r < 0.55:
            texts.append("nop")
        elif r < 0.65:
            texts.append(f"witi {rnd.randrange(4, 100000)}")
        elif r < 0.70:
            texts.append("wtg")
        elif r < 0.75:
            texts.append(f"gtg 0x{rnd.randrange(1, 256):02x}")
        elif r < 0.80:
            texts.append(f"capi 0b{rnd.randrange(1, 256):08b} {rnd.randrange(16, 4096)} 0 "
                         f"{rnd.randrange(16, 4096)} 0b{rnd.randrange(8):04b}")
        elif r < 0.87:
            texts.append(f"fmai 0b{1 << rnd.randrange(32):032b} {rnd.randrange(1 << 31)} {rnd.randrange(1 << 31)}")
            word += 1
        elif r < 0.94:
            texts.append(f"plyi {rnd.randrange(4)} {rnd.randrange(0, 1 << 16, 8)} {rnd.randrange(8, 4096, 8)} "
                         f"{rnd.randrange(32768)} {rnd.randrange(256)} {rnd.randrange(1 << 31)} "
                         f"{rnd.randrange(1024)}")
            word += 1
        elif r < 0.96:
            texts.append(f"movi %A{rnd.randrange(8)} {rnd.randrange(-1000, 100000)}")
        else:
            texts.append(f"jali ${rnd.choice(starts[-40:])}")
        if word < 60000:
            starts.append(word + 1)
        word += 1
    width = max(len(t) for t in texts) + 8
    return "\n".join(t.ljust(width) + "# seq idx tag " + str(i) for i, t in enumerate(texts))


def python_floor(program):
    """A floor for any Python assembler: drop the comment, split, int() the
    operands, pack one word."""
    pack = struct.Struct("<Q").pack
    out = []
    append = out.append
    for line in program.split("\n"):
        toks = line.split("#", 1)[0].replace(",", " ").split()
        v = 0
        for t in toks[1:]:
            try:
                v += int(t, 0)
            except ValueError:
                pass
        append(pack(v & 0xFFFFFFFFFFFFFFFF))
    return b"".join(out)


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    n = args.lines
    programs = [
        ("repeated: nop", "\n".join(["nop"] * n)),
        ("repeated: witi 5", "\n".join(["witi 5"] * n)),
        ("repeated: mixed templates", make_program(n)),
        ("distinct: witi N", "\n".join(f"witi {i + 1}" for i in range(n))),
        ("distinct: movi %A1 N", "\n".join(f"movi %A1 {i}" for i in range(n))),
        ("distinct: nop # N", "\n".join(f"nop # {i}" for i in range(n))),
        ("distinct: mixed", make_program(n, distinct=True)),
        ("translator layout", translator_layout(n)),
    ]
    print(f"{n} lines per program; best of {args.repeat}; ns per line")
    print(f"{'program':<28}{'bytes/line':>11}{'Abi.compile':>13}{'Py floor':>10}{'ratio':>8}")
    results = {}
    for name, program in programs:
        Abi.compile(program)
        t = best_of(lambda: Abi.compile(program), args.repeat)
        t_floor = best_of(lambda: python_floor(program), max(1, args.repeat // 2))
        results[name] = (t / n * 1e9, t_floor / t)
        print(f"{name:<28}{len(program) / n:>11.1f}{t / n * 1e9:>13.1f}{t_floor / n * 1e9:>10.0f}{t_floor / t:>7.1f}x")

    program = programs[2][1]
    t_compile = best_of(lambda: Abi.compile(program), args.repeat)
    t_copy = best_of(lambda: program.encode("utf-8"), args.repeat)
    bad = program + "\nmovi %A0 0x100000000"
    t_error = float("inf")
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        try:
            Abi.compile(bad)
        except AsmSyntaxError:
            pass
        t_error = min(t_error, time.perf_counter() - t0)
    print(f"mixed templates vs a bytes copy of the input: {t_compile / t_copy:.1f}x the time of the copy")
    print(f"time to an error on the last line / successful compile: {t_error / t_compile:.2f}")
    ns, ratio = results["translator layout"]
    print(f"translator layout: {ns:.1f} ns per line (target <= 150), {ratio:.1f}x the Python floor (target >= 20x)")


if __name__ == "__main__":
    main()
