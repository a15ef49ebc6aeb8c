"""The direct packer of common statements against the general path: every
built-in mnemonic with many operand texts (in range, at the field edges, out
of range, odd forms), and whole programs, compiled with the packer on and
off must give the same words or the same fault."""
import random

import pytest

import velmora.compiler.assembler as asm
from velmora import _testhooks as hooks
from velmora.compiler.assembler import Abi

from asm_helpers import outcome


def mnemonics():
    out = set()
    for cls in vars(asm).values():
        if isinstance(cls, type) and issubclass(cls, asm.BaseAbi):
            m = getattr(cls, "mnemonic", None)
            if isinstance(m, str) and m:
                out.add(m)
    return sorted(out)


MNEMONICS = mnemonics()


def operand_count(mnemonic):
    """How many operands a mnemonic reads, from its operand-count fault."""
    r = outcome(Abi.compile, mnemonic)
    if isinstance(r, bytes) or "\n" not in r[1]:
        return 0
    return r[1].split("\n", 1)[1].count("[")


def general(program):
    hooks.set_direct_packing(False)
    try:
        return outcome(Abi.compile, program)
    finally:
        hooks.set_direct_packing(True)


def direct(program):
    assert hooks.direct_packing()
    return outcome(Abi.compile, program)


EDGES = [0, 1, 7, 8, 15, 16, 127, 128, 255, 256, 1023, 1024, 4095, 4096, 32767, 32768, 65535, 65536,
         2**24 - 1, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**48, 2**60 - 1, 2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64,
         10**8 - 1, 10**8, 10**15, 10**16 - 1, 10**16, 10**17, 10**18 - 1, 10**18]
ADDRESSES = ["$0", "$1", "$2", "$3", "$4", "$5", "$6", "$99999", "$07", "$+1", "$-1", "$", "$1a", ".L0", ".l0",
             ".L1", ".l1", ".missing", ".", "$\u0661", ".L\u0130"]
REGISTERS = ["%A0", "%A1", "%A7", "%S0", "%PCD", "%PDL", "%PAL", "%WS", "%WL", "%WP", "%WA"]
ODD = ["%a1", "%wa", "%A8", "%B0", "A1", "!E1|!E2", "!EVTG", "&16", "$0", ".L0", "-1", "-0", "+5", "1_000",
       "0x_1f", "0X1F", "0xFF", "0B101", "0O17", "0x", "0b", "0o", "0b2", "0o8", "0xg", "1.5", "1e3", "00",
       "0007", "0" * 20 + "1", "9" * 19, "9" * 30, "0x" + "f" * 15, "0x" + "f" * 16, "0x" + "F" * 40,
       "0b" + "1" * 62, "0b" + "1" * 63, "0o" + "7" * 20, "0o" + "7" * 22, "\u0661\u0662", "\uff11", "ſ", "٣"]


def number_text(rnd):
    r = rnd.random()
    if r < 0.35:
        v = rnd.choice(EDGES) + rnd.choice([-1, 0, 0, 0, 1])
    else:
        v = rnd.getrandbits(rnd.randrange(1, 66))
    v = max(v, 0)
    form = rnd.random()
    if form < 0.55:
        text = "0" * rnd.choice([0] * 9 + [1, 3]) + str(v)
    elif form < 0.75:
        text = f"0x{v:x}"
    elif form < 0.9:
        text = f"0b{v:b}"
    else:
        text = f"0o{v:o}"
    return text


def operand_text(rnd, style):
    if style == "odd" and rnd.random() < 0.3:
        return rnd.choice(ODD)
    if style == "addr" and rnd.random() < 0.4:
        return rnd.choice(ADDRESSES)
    if style == "num" or (style != "reg" and rnd.random() < 0.6):
        return number_text(rnd)
    return rnd.choice(REGISTERS)


def statements(mnemonic, count, rnd, n):
    for _ in range(n):
        style = rnd.choice(["num", "num", "reg", "mix", "odd", "addr", "addr"])
        k = count if rnd.random() < 0.9 else rnd.randrange(0, count + 2)
        ops = [operand_text(rnd, style) for _ in range(k)]
        sep = rnd.choice([" ", " ", ", ", ",", "  "])
        lead = rnd.choice(["", "", " ", "\t"]) if rnd.random() < 0.1 else ""
        yield lead + mnemonic + (" " + sep.join(ops) if ops else "")


PRELUDE = ".L0\nplyi 0 0 0 0 0 0 0\n.L1\njr %A1\nnop\n"


def test_common_statements_are_packed_directly():
    assert {"nop", "witi", "movi", "addi", "gtg", "gtsi", "cap", "capi", "capi16", "fmsi", "fmai", "plyi",
            "plyic", "plyiddr", "lodiddr"} <= set(hooks.direct_mnemonics())


@pytest.mark.parametrize("mnemonic", MNEMONICS)
def test_each_statement_matches_the_general_path(mnemonic):
    rnd = random.Random(mnemonic)
    count = operand_count(mnemonic)
    for line in statements(mnemonic, count, rnd, 150):
        # the statement alone, after a long line so that its operands stand
        # far from the start of the text, and after labels and statements of
        # two and three words (jump targets, refused ones inside them)
        for program in (line, "nop" + " " * 30 + "\n" + line, PRELUDE + line):
            assert direct(program) == general(program), program


@pytest.mark.parametrize("line", [
    "witi 5", "witi 12345678", "witi 123456789", "witi 1234567890123456", "witi 12345678901234567",
    "witi 2147483647", "witi 2147483648", "witi 00000000000000000001", "witi 99999999,", "witi ,1",
    "witi 1 # a note", "witi 1234#5", "witi\t5", "gtg 255", "gtg 256", "gtg 0xff", "gtg 0x100",
    "plyi 1,22,333,4444,55555,666666,7777777", "plyi 11111111 2 3 4 5 6 7", "plyi 0 0 0 0 0 0 4294967296",
    "capi 0b11111111 65535 0 65536 0b1111", "fmai 0b" + "1" * 32 + " 1 2", "fmai 0x100000000 0 0",
    "movi %A1 100", "movi %a1 100", "movi %A1 0xFF", "mov %a1 %wa", "addi %A7 %WA 4294967295",
])
def test_operand_forms_match_the_general_path(line):
    for program in (line, "x" * 40 + "\n" + line, "nop\n" + line + "\n" + line):
        program = program.replace("x" * 40, "nop " + "#" * 36)
        assert direct(program) == general(program), program


def test_translator_layout_program_matches_the_general_path():
    rnd = random.Random(5)
    texts = []
    starts = [0]  # words that begin a statement ("$n" names one of them)
    for _ in range(3000):
        texts.append(rnd.choice([
            "nop", f"witi {rnd.randrange(4, 100000)}", f"gtg 0x{rnd.randrange(1, 256):02x}",
            f"capi 0b{rnd.randrange(1, 256):08b} {rnd.randrange(16, 4096)} 0 {rnd.randrange(16, 4096)} "
            f"0b{rnd.randrange(8):04b}",
            f"fmai 0b{1 << rnd.randrange(32):032b} {rnd.randrange(1 << 31)} {rnd.randrange(1 << 31)}",
            f"plyi {rnd.randrange(4)} {rnd.randrange(0, 1 << 16, 8)} {rnd.randrange(8, 4096, 8)} "
            f"{rnd.randrange(32768)} {rnd.randrange(256)} {rnd.randrange(1 << 31)} {rnd.randrange(1024)}",
            f"movi %A{rnd.randrange(8)} {rnd.randrange(-1000, 100000)}",
            f"jali ${rnd.choice(starts[-40:])}", f"lopi 2 ${rnd.choice(starts[-40:])}",
            f"beqi %A0 {rnd.randrange(100)} ${rnd.choice(starts[-40:])}", "witi 30", "gtg 3",
        ]))
        starts.append(starts[-1] + (2 if texts[-1][:4] in ("fmai", "plyi") else 1))
    width = max(len(t) for t in texts) + 8
    program = "\n".join(t.ljust(width) + "# seq idx tag " + str(i) for i, t in enumerate(texts))
    got = direct(program)
    assert isinstance(got, bytes)
    assert got == general(program)
    # a fault late in the program: the same fault, the same line
    bad = program + "\nplyi 0 0 0 0 0 0 4294967296"
    assert direct(bad) == general(bad)
    assert direct(bad)[1].startswith(f"in line {len(texts) + 3}:")
