"""Random and mutated assembly programs for Abi.compile.

Every input must assemble or end in one of the assembler's own faults
(AsmSyntaxError, or RuntimeError "No active exception to reraise" of the
reserved mnemonics); a crash, a hang or any other exception is a failure.
Small inputs are also run through Abi.parse + bytes(), which must agree, and
every input also with the direct packer of common statements switched off
(the general path), which must agree too.

Usage: python fuzz/fuzz_assembler.py [--seconds N] [--seed S]
Exits non-zero when an input fails; the input is written next to the
report (see the printed path).
"""
import faulthandler
import sys
import time

import support

from velmora import _testhooks as hooks
from velmora.compiler.assembler import Abi, AsmSyntaxError, CommentFlag, SectionFlag

faulthandler.enable()

SEED_LINES = [
    "nop", "stop", "wtg", "wnt", "witi 30", "witi -1", "jali $0", "jali .L0", ".L0", "# comment", "",
    "beqi %A0 !EVTG $3", "beqi %A0 0xae000001 $2", "lopi 2 $1", "elw %A0", "eclr !E0|!E1",
    "plyiddr 0, 2000, 1, 0, 0, 0, 0, 0", "lodiddr 0, 200, 1, 1", "gtsi 3,10,100,2,1", "gtg 3",
    "fmsi 0x3 100 200", "fmai 0b100 1 2", "plyi 0 0 2 32767 0 0 0", "plyic 3 300 4 500 5 7 9",
    "caps 1 %PCD", "cap 0xff 0x1f", "capi 0xff 16 32 48 7", "capi16 0xffff 0x155 0x2aa 0x123 3",
    "pth 0x3 -1", "prot 0x1 -2 3", "cten 0xff", "ctdis 1", "ctrd %A3 2", "ctsto 5", "mov %A1 %A2",
    "movi %A0 100", "addi %A1 %A1 1", "sub %A1 %A2 %A3", "not %A1 %A2", "jr %A0", "j $0", "jj %A0 %A1",
    "jji .L0", "jeqi 1 $0", "csei 5 $0", "jsw %A3", "lop %A1 %A2", "lopq %A1 %A2", "swi 7 &16", "sw %A1 &255",
    "lw %A1 &256", "dbg %a7", "drst", "frst", "wjr", "cse %A0", "ply", "fms 1", "none 1", "commentflag",
    "sectionflag .x",
]
TOKENS = ["%A0", "%WA", "%a1", "$0", "$1", "$99999", "$07", ".L0", ".l0", "!E0|!E15", "!EVTG", "!E16", "0x", "0b1",
          "0o7", "1_0", "-0", "+5", "&16", "&-1", "&0x1_0", "1.5", "2147483648", "4294967296", "-2147483649",
          "9" * 30, "0x" + "f" * 40, "9" * 5000, ",", ",,", "\t", "\r", "#", "\ud800", "\udfff", "٣", "１",
          "\u3000", "\x85", "\x00", "İ", "ſ", "ß", "255", "256", "65535", "65536", "4294967295", "12345678",
          "123456789012345678", "0xFF", "0b" + "1" * 32, "0001"]


def random_text(rnd):
    n = rnd.randrange(0, 200)
    pools = [(0x20, 0x7E), (0x00, 0x1F), (0x80, 0x2FF), (0xD800, 0xDFFF), (0x3000, 0x30FF), (0x10000, 0x10FFF)]
    out = []
    for _ in range(n):
        lo, hi = rnd.choice(pools) if rnd.random() < 0.3 else pools[0]
        out.append(chr(rnd.randrange(lo, hi + 1)))
    return "".join(out)


def random_bytes_text(rnd):
    raw = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 300)))
    return raw.decode(rnd.choice(["latin-1", "utf-8"]), errors=rnd.choice(["replace", "surrogateescape", "ignore"]))


def translator_program(rnd):
    lines = [rnd.choice(SEED_LINES) for _ in range(rnd.randrange(1, 60))]
    return "\n".join(lines)


def mutate(rnd, text):
    lines = text.split("\n")
    for _ in range(rnd.randrange(1, 6)):
        op = rnd.randrange(11)
        i = rnd.randrange(len(lines)) if lines else 0
        if not lines:
            lines.append("")
        line = lines[i]
        if op == 0 and line:  # replace a character
            k = rnd.randrange(len(line))
            line = line[:k] + chr(rnd.randrange(0, 0x3000)) + line[k + 1:]
        elif op == 1:  # insert a token
            toks = line.split(" ")
            toks.insert(rnd.randrange(len(toks) + 1), rnd.choice(TOKENS))
            line = " ".join(toks)
        elif op == 2 and line:  # drop a piece
            a = rnd.randrange(len(line))
            line = line[:a] + line[a + rnd.randrange(1, 5):]
        elif op == 3:  # duplicate a line
            lines.insert(i, line)
        elif op == 4:  # swap the mnemonic's case
            line = line.swapcase()
        elif op == 5:  # a very long line
            line = line + (" " + rnd.choice(TOKENS)) * rnd.randrange(100, 3000)
        elif op == 6:  # operands of the wrong kind
            toks = line.split(" ")
            if len(toks) > 1:
                toks[rnd.randrange(1, len(toks))] = rnd.choice(TOKENS)
            line = " ".join(toks)
        elif op == 7:
            line = rnd.choice(SEED_LINES)
        elif op == 8:  # padded, with a note of its own, as the translator writes it
            line = line.ljust(rnd.randrange(0, 90)) + rnd.choice(["# seq idx tag ", "#", " # "]) + str(i)
        elif op == 9:  # a carriage return anywhere
            k = rnd.randrange(len(line) + 1)
            line = line[:k] + "\r" + line[k:]
        else:  # separators
            line = line.replace(" ", rnd.choice([",", " , ", "\t", "\r", ",,"]))
        lines[i] = line
    return "\n".join(lines)


def object_path(program):
    text = Abi.add_header(program).replace("\r", "")
    objects = []
    for i, line in enumerate(text.split("\n")):
        obj = Abi.parse(line, i)
        if not isinstance(obj, (CommentFlag, SectionFlag)):
            objects.append(obj)
    return b"".join(bytes(o) for o in objects)


def run(program):
    try:
        return Abi.compile(program)
    except AsmSyntaxError as e:
        return ("AsmSyntaxError", str(e))
    except RuntimeError as e:
        if str(e) == "No active exception to reraise":
            return ("RuntimeError", str(e))
        raise


def run_objects(program):
    try:
        return object_path(program)
    except AsmSyntaxError as e:
        return ("AsmSyntaxError", str(e))
    except RuntimeError as e:
        if str(e) == "No active exception to reraise":
            return ("RuntimeError", str(e))
        raise


def run_general(program):
    hooks.set_direct_packing(False)
    try:
        return run(program)
    finally:
        hooks.set_direct_packing(True)


def main():
    rnd, report, deadline = support.start("fuzz_assembler")
    count = failures = 0
    corpus = [translator_program(rnd) for _ in range(20)]
    while time.monotonic() < deadline:
        kind = rnd.random()
        if kind < 0.15:
            program = random_text(rnd)
        elif kind < 0.25:
            program = random_bytes_text(rnd)
        else:
            program = mutate(rnd, rnd.choice(corpus))
            if rnd.random() < 0.05:
                corpus[rnd.randrange(len(corpus))] = program
        count += 1
        try:
            got = run(program)
            if "\r" in program and run(program.replace("\r", "")) != got:
                raise AssertionError("a carriage return changed what Abi.compile gives")
            if run_general(program) != got:
                raise AssertionError("the direct packer and the general path differ")
            if len(program) < 4000:
                other = run_objects(program)
                if other != got:
                    raise AssertionError(f"Abi.compile and parse + bytes() differ: {got!r} != {other!r}")
        except Exception as e:  # noqa: BLE001 - any other exception is a finding
            failures += 1
            with open(report, "a", encoding="utf-8", errors="surrogatepass") as f:
                f.write(f"--- {type(e).__name__}: {e!r}\n{program!r}\n")
            print(f"FAIL {type(e).__name__}: {e!r}\n  input: {program[:300]!r}", flush=True)
            if failures >= 20:
                break
    print(f"fuzz_assembler: {count} inputs, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
