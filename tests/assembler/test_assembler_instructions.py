"""Words, operand resolution and faults of every instruction, each case run
through Abi.compile and through Abi.parse + bytes()."""
import subprocess
import sys

import pytest

from asm_helpers import body, qwords, words

R, F, C, A, E = "reg", "format", "cache", "abi", "event"


def fault(line, kind, text, line_no=3):
    op = line.split(" ", 1)
    shown = ", ".join(t for t in op[1].replace(",", " ").split(" ") if t) if len(op) > 1 else ""
    detail = {R: f" \nreg {text} con`t be found", F: f" \nreg {text} con`t be format",
              C: f" \ncache addr {text} con`t be format", A: f" \nabi addr {text} con`t be format",
              E: f" \nevent {text} con`t be found"}[kind]
    return ("AsmSyntaxError", f"in line {line_no}: {op[0].lower()} {shown}{detail}")


# ---------------------------------------------------------------- words

WORD_CASES = [
    # register, memory and arithmetic
    ("nop", "00 00 00 00 00 00 00 00"),
    ("nop 1 2 3", "00 00 00 00 00 00 00 00"),
    ("stop", "00 00 00 00 00 00 00 FF"),
    ("mov %A1 %A2", "00 00 00 00 01 00 20 02"),
    ("mov %a1 %wa", "00 00 00 00 01 00 F0 02"),
    ("nlw %A6", "00 00 00 00 06 00 00 36"),
    ("movi %A3 -1", "FF FF FF FF 03 00 00 01"),
    ("movi %A0 2147483647", "FF FF FF 7F 00 00 00 01"),
    ("movi %A0 !E1|!E2", "06 00 00 00 00 00 00 01"),
    ("dbg %a7", "00 00 00 00 00 00 70 03"),
    ("swi 7 &16", "07 00 00 00 10 00 00 04"),
    ("sw %A1 &255", "00 00 00 00 FF 00 10 05"),
    ("lw %A1 &256", "00 01 00 00 01 00 00 06"),
    ("lw %A1 &-4", "FC FF FF FF 01 00 00 06"),
    ("add %A1 %A2 %A3", "00 00 00 00 01 AA 23 09"),
    ("add %A1 %A2 %A3 %A4", "00 00 00 00 01 AA 23 09"),
    ("sub %A1 %A2 %A3", "00 00 00 00 01 55 23 09"),
    ("mul %A1 %A2 %A3", "00 00 00 00 01 00 23 0B"),
    ("xor %A0 %WA %PCD", "00 00 00 00 00 A5 F9 10"),
    ("sltu %A0 %A1 %A2", "00 00 00 00 00 00 12 14"),
    ("addi %A1 %A2 5", "05 00 00 00 01 AA 20 08"),
    ("sltiu %A4 %A5 -2", "FE FF FF FF 04 00 50 13"),
    ("srli %A4 %A5 1_0", "0A 00 00 00 04 55 50 0C"),
    ("not %A1 %A2", "00 00 00 00 01 AA 02 0E"),
    ("jmov %A5", "00 00 00 00 05 00 00 35"),
    ("elw %A7", "00 00 00 00 07 00 00 3B"),
    ("nsw %A2", "00 00 00 00 00 00 20 37"),
    ("eclr !E0|!E3", "09 00 00 00 00 00 00 3A"),
    ("eclr !E15", "00 80 00 00 00 00 00 3A"),
    # control flow, loops, waits ("$0" is word 3)
    ("jali $0", "00 00 00 00 03 00 00 20"),
    ("j $0", "00 00 00 00 03 00 00 20" + " 00" * 16),
    ("jji $0", "00 00 00 00 03 00 00 20" + " 00" * 16),
    ("jr %A1", "00 00 00 00 01 00 00 21" + " 00" * 16),
    ("jj %A1 %A2", "00 00 00 00 02 00 10 26" + " 00" * 16),
    ("blt %A1 %A2 %A3", "00 00 00 00 03 00 12 24"),
    ("beq %A1 %A2 %A3", "00 00 00 00 03 00 12 25"),
    ("beqi %A2 5 $0", "05 00 00 00 03 00 20 2B"),
    ("beqi %A0 !EVTG $0", "04 00 00 00 03 00 00 2B"),
    ("bnqi %A1 0xae000001 $0", "01 00 00 AE 03 00 10 23"),
    ("blti %A1 4294967295 $0", "FF FF FF FF 03 00 10 22"),
    ("jeq %A1 %A2", "00 00 00 00 02 00 10 26"),
    ("jeqi 7 $0", "07 00 00 00 03 00 00 27"),
    ("jal %A5", "00 00 00 00 05 00 00 21"),
    ("jsw %A3", "00 00 00 00 30 00 30 2A"),
    ("lopid 5 $0", "05 00 00 00 03 00 10 33"),
    ("lopi 5 $0", "05 00 00 00 03 00 00 33"),
    ("lopit 5 $0", "05 00 00 00 03 00 20 33"),
    ("lopiq 5,$0", "05 00 00 00 03 00 30 33"),
    ("lop %A1 %A2", "00 00 00 00 02 00 01 34"),
    ("lopq %A1 %A2", "00 00 00 00 02 00 01 34"),
    ("wit", "01 00 00 00 00 00 00 31"),
    ("witi 1", "01 00 00 00 00 00 00 31"),
    ("wtg 9", "00 00 00 00 00 00 00 30"),
    ("wnt", "00 00 00 00 00 00 00 32"),
    ("wjr 1 2", "00 00 00 00 00 00 00 39"),
    ("witi -1", "FF FF FF FF 00 00 00 31"),
    ("csei 5 $0", "03 00 00 00 05 00 00 28"),
    # frequency, play, trigger
    ("frst", "00 00 00 00 00 00 00 48"),
    ("frst 7", "00 00 00 00 00 00 00 48"),
    ("drst", "FF FF FF FF 00 00 00 49"),
    ("gtg 0x03", "03 00 00 00 00 00 00 3D"),
    ("gtg 255", "FF 00 00 00 00 00 00 3D"),
    ("gtsi 3,10,100,2,1", "0A 00 00 00 03 00 00 3C 01 00 02 00 64 00 00 C0"),
    ("gtsi 0xFF -1 65537 3 65536", "FF FF FF FF FF 00 00 3C 00 00 03 00 01 00 00 C0"),
    ("fmsi 0b100 100 200", "64 00 00 00 00 00 00 40 C8 00 00 00 04 00 00 C0"),
    ("Fmai 0x80001 5 6", "05 00 00 00 08 00 00 42 06 00 00 00 01 00 00 C0"),
    ("fmsi -1 0 0", "00 00 00 00 FF FF 00 40 00 00 00 00 FF FF 00 C0"),
    ("plyi 0 0 2 32767 0 0 0", "00 00 00 00 00 00 00 45 00 00 02 00 00 FF 7F C0"),
    ("plyic 3 300 4 500 5 7 9", "07 00 00 00 2C 01 03 46 09 00 04 00 05 F4 01 C0"),
    ("plyi 0 0 1 32767 0 0 65536", "00 00 00 00 00 00 00 45 00 00 02 00 00 FF 7F C0"),
    ("plyiddr 0, 256, 3, 5, 3, 1, 1, 1", "00 00 00 00 1D 80 00 4A 05 00 00 00 00 01 03 F0"),
    ("plyiddr 0 0 300 0 7 7 3 3", "00 00 00 00 1F 80 01 4A 00 00 00 00 00 00 2C F0"),
    ("lodiddr 4096, 512, 1, 1", "00 10 00 00 01 40 00 4A 00 00 00 00 00 02 01 F0"),
    # capture, judgement, counters
    ("caps 1 %A0", qwords(0x8000_0001_0000_0000)),
    ("cap 0xff 0x1f", qwords(0x9FFF_0000_0000_0000)),
    ("capj 0xff 0x1f", qwords(0x9FFF_0000_0000_0000)),
    ("cap 1 -1", qwords(0x9F01_0000_0000_0000)),
    ("capi 0xff 16 32 48 7", qwords(0xB7FF_0010_0020_0030)),
    ("capij 0xff 16 32 48 7", qwords(0xB7FF_0010_0020_0030)),
    ("capi16 0xff 16 32 48 7", qwords(0xB700_FF00_0100_8030)),
    ("capi16 0xffff 0x155 0x2aa 0x123 3", qwords(0xB3FF_FF00_155A_A923)),
    ("capi16 0x1ffff 0x7ff 0x4ff 0x5ff 0x21", qwords(0xB1FF_FF00_3FF3_FDFF)),
    ("capi16 1 -1 0 0 0", qwords(0xB000_0100_3FF0_0000)),
    ("capi 0x1 0 0 0 1", qwords(0xB101_0000_0000_0000)),
    ("pth 0x3 -1", qwords(0x8303_0000_FFFF_FFFF, 0xC000_0000_FFFF_FFFF)),
    (f"pth 0x1 {2 ** 32 + 2}", qwords(0x8301_0000_0000_0001, 0xC000_0000_0000_0002)),
    (f"pth 0xff {2 ** 64 + 5}", qwords(0x83FF_0000_0000_0000, 0xC000_0000_0000_0005)),
    (f"pth 0xff {-2 ** 63}", qwords(0x83FF_0000_8000_0000, 0xC000_0000_0000_0000)),
    ("prot 0x1 -2 3", qwords(0x8401_0000_FFFF_FFFE, 0xC000_0000_0000_0003)),
    ("cten 0xff", qwords(0x3E00_0000_0000_00FF)),
    ("cten 0xff 1 2", qwords(0x3E00_0000_0000_00FF)),
    ("ctdis 0xff", qwords(0x3F00_0000_0000_00FF)),
    ("ctrd %A3 2", qwords(0xB020_0003_0000_0000)),
    ("ctrd %A3 0x12", qwords(0xB020_0003_0000_0000)),
    ("ctsto 5", qwords(0xB150_0000_0000_0000)),
    ("ctsto -1", qwords(0xB1F0_0000_0000_0000)),
    # values: bases, underscores, signs, events
    ("witi 0b101", "05 00 00 00 00 00 00 31"),
    ("witi 0x1F", "1F 00 00 00 00 00 00 31"),
    ("witi 0x1f", "1F 00 00 00 00 00 00 31"),
    ("witi 0o17", "0F 00 00 00 00 00 00 31"),
    ("witi 007", "07 00 00 00 00 00 00 31"),
    ("witi +5", "05 00 00 00 00 00 00 31"),
    ("witi 1_000", "E8 03 00 00 00 00 00 31"),
    ("witi 0x_ff", "FF 00 00 00 00 00 00 31"),
    ("witi 0b_1_0", "02 00 00 00 00 00 00 31"),
    ("witi 5\t", "05 00 00 00 00 00 00 31"),
    ("witi \t5\x0b", "05 00 00 00 00 00 00 31"),
    ("witi !E0|!E1", "03 00 00 00 00 00 00 31"),
    ("witi !DRED|!PLED", "03 00 00 00 00 00 00 31"),
    ("witi !E0|!DRED", "01 00 00 00 00 00 00 31"),
    ("witi !EVTG", "04 00 00 00 00 00 00 31"),
    ("witi " + "0" * 40 + "12", "0C 00 00 00 00 00 00 31"),
    ("witi ٣", "03 00 00 00 00 00 00 31"),
    ("witi １２\u3000", "0C 00 00 00 00 00 00 31"),
    ("cap 0xff 0x" + "f" * 40, qwords(0x9FFF_0000_0000_0000)),
    ("capi16 1 -" + "9" * 30 + " 0 0 0", None),
]


@pytest.mark.parametrize("line, expected", WORD_CASES, ids=[c[0][:40] for c in WORD_CASES])
def test_words(line, expected):
    got = body(line)
    if expected is None:  # only the agreement of both paths is checked
        assert isinstance(got, bytes)
        return
    if isinstance(expected, str):
        expected = words(expected)
    assert got == expected


def test_word_counts_advance_the_address():
    for line, n in [("nop", 1), ("plyi 0 0 0 0 0 0 0", 2), ("pth 1 1", 2), ("j $0", 3), ("gtsi 1,1,1,1,1", 2),
                    ("jr %A0", 3), ("jj %A0 %A0", 3), ("prot 1 1 1", 2), ("capi16 1 1 1 1 1", 1)]:
        out = body(f"{line}\n.after\njali .after")
        assert out[-8:] == words(f"00 00 00 00 {3 + n:02x} 00 00 20")
        assert len(out) == 8 * (n + 1)


# ---------------------------------------------------------------- faults

FAULT_CASES = [
    ("movi %A0", ("AsmSyntaxError", "in line 3: movi %A0 \nmovi [target], [src]")),
    ("add %A1 %A2", ("AsmSyntaxError", "in line 3: add %A1, %A2 \nadd [target], [src_a], [src_b]")),
    ("blti %A1 5", ("AsmSyntaxError", "in line 3: blti %A1, 5 \nblti [reg_a], [imm], [addr]")),
    ("blt %A1 %A2", ("AsmSyntaxError", "in line 3: blt %A1, %A2 \nblt [reg_a], [reg_b], [reg_c]")),
    ("cap 0x1", ("AsmSyntaxError", "in line 3: cap 0x1 \ncap [chnl], [mode]")),
    ("capj 0x1", ("AsmSyntaxError", "in line 3: capj 0x1 \ncapj [chnl], [mode]")),
    ("gtsi 1 2", ("AsmSyntaxError", "in line 3: gtsi 1, 2 \ngtsi [ch_choose], [shot_num], [period], [delay], [trig_width]")),
    ("lodiddr 1 2 3", ("AsmSyntaxError", "in line 3: lodiddr 1, 2, 3 \nlodiddr [addr], [last_page], [times], [fifo]")),
    ("plyiddr 1", ("AsmSyntaxError", "in line 3: plyiddr 1 \nplyiddr [addr], [last_page], [times], [delay], [mode], [fifo], [has_load], [trig_source]")),
    ("witi", ("AsmSyntaxError", "in line 3: witi  \nwiti [num]")),
    ("cse", ("AsmSyntaxError", "in line 3: cse  \ncse [reg]")),
    ("fms", ("AsmSyntaxError", "in line 3: fms  \nfms [dds_id]")),
    ("fma", ("AsmSyntaxError", "in line 3: fma  \nfma [dds_id]")),
    ("cse %A0", ("RuntimeError", "No active exception to reraise")),
    ("fms 1", ("RuntimeError", "No active exception to reraise")),
    ("FMA 1 2", ("RuntimeError", "No active exception to reraise")),
    ("ply", ("RuntimeError", "No active exception to reraise")),
    ("ply 1 2", ("RuntimeError", "No active exception to reraise")),
    ("nlw %a6", fault("nlw %a6", R, "%a6")),
    ("mov %x1 %A0", fault("mov %x1 %A0", R, "%X1")),
    ("mov %A0 5", fault("mov %A0 5", R, "5")),
    ("dbg %A8", fault("dbg %A8", R, "%A8")),
    ("movi %A0 %A1", fault("movi %A0 %A1", F, "%A1")),
    ("jal %a5", fault("jal %a5", R, "%a5")),
    ("jal $0", fault("jal $0", R, "$0")),
    ("lop %A0 $0", fault("lop %A0 $0", R, "$0")),
    ("jsw %A0\t", fault("jsw %A0\t", R, "%A0\t")),
    ("add %Z1 %A2 %Z3", fault("add %Z1 %A2 %Z3", R, "%Z3")),
    ("addi %Z1 %Z2 5", fault("addi %Z1 %Z2 5", R, "%Z2")),
    ("ctrd %A99 x", fault("ctrd %A99 x", F, "x")),
    ("ctrd %a3 2", fault("ctrd %a3 2", R, "%a3")),
    ("swi x &y", fault("swi x &y", C, "y")),
    ("swi 7 16", fault("swi 7 16", C, "16")),
    ("swi 7 0x10", fault("swi 7 0x10", C, "0x10")),
    ("lw %A0 &", fault("lw %A0 &", C, "")),
    ("lw %A0 &zz", fault("lw %A0 &zz", C, "zz")),
    ("lw %A0 &!E0", fault("lw %A0 &!E0", C, "!E0")),
    ("lopi x .nowhere", fault("lopi x .nowhere", A, ".nowhere")),
    ("lopi x $0", fault("lopi x $0", F, "x")),
    ("prot 0x1 1.0 0.0", fault("prot 0x1 1.0 0.0", F, "1.0")),
    ("plyi 0 0 0 0.5 0 0 0", fault("plyi 0 0 0 0.5 0 0 0", F, "0.5")),
    ("jeqi 1 12", fault("jeqi 1 12", A, "12")),
    ("Fmai x 1 2", fault("Fmai x 1 2", F, "x")),
    ("eclr !E16", fault("eclr !E16", E, "!E16")),
    ("eclr E0", fault("eclr E0", E, "E0")),
    ("witi !e0", fault("witi !e0", E, "!e0")),
    ("witi !E0|", fault("witi !E0|", E, "")),
    ("witi !E0||!E1", fault("witi !E0||!E1", E, "")),
    ("gtg 256", ("AsmSyntaxError", "in line 3: gtg channel mask must be in [0x00, 0xff]")),
    ("gtg -1", ("AsmSyntaxError", "in line 3: gtg channel mask must be in [0x00, 0xff]")),
    ("gtsi 0x100 1 1 1 1", ("AsmSyntaxError", "in line 3: gtsi channel mask must be in [0x00, 0xff]")),
    ("gtsi x 1 1 1 1", fault("gtsi x 1 1 1 1", F, "x")),
    # resolution order inside a statement
    ("gtsi 0x100 x 1 1 1", fault("gtsi 0x100 x 1 1 1", F, "x")),
    ("plyiddr 0 0 0 0 x 0 y 0", fault("plyiddr 0 0 0 0 x 0 y 0", F, "y")),
    ("plyiddr 0 0 0 0 0 x 0 y", fault("plyiddr 0 0 0 0 0 x 0 y", F, "y")),
    ("plyiddr 0 0 0 0 x y 0 0", fault("plyiddr 0 0 0 0 x y 0 0", F, "x")),
    ("fmsi x y z", fault("fmsi x y z", F, "y")),
    ("plyi a b c d e f g", fault("plyi a b c d e f g", F, "a")),
    ("capi16 a b c d e", fault("capi16 a b c d e", F, "a")),
    ("capi 1 b c d e", fault("capi 1 b c d e", F, "b")),
    ("caps x %Z", fault("caps x %Z", F, "x")),
    ("prot 1 a b", fault("prot 1 a b", F, "a")),
    ("blt %Z1 %Z2 %Z3", fault("blt %Z1 %Z2 %Z3", R, "%Z1")),
    ("beqi %Z x .nowhere", fault("beqi %Z x .nowhere", R, "%Z")),
    ("beqi %A0 x .nowhere", fault("beqi %A0 x .nowhere", F, "x")),
    ("jeqi x .nowhere", fault("jeqi x .nowhere", F, "x")),
    ("csei x .nowhere", fault("csei x .nowhere", F, "x")),
    ("jeq %Z1 %Z2", fault("jeq %Z1 %Z2", R, "%Z1")),
    ("lw %Z &x", fault("lw %Z &x", R, "%Z")),
    ("sw %Z &x", fault("sw %Z &x", R, "%Z")),
    ("cap x y", fault("cap x y", F, "x")),
] + [(f"witi {t}", fault(f"witi {t}", F, t)) for t in
     ("0X1F", "0B1", "-0x10", "1.5", "1e3", "0b", "0x", "1__0", "_1", "1_", "0x__1", "0b2", "0o8", "--1", "+-1",
      "1\x1c", "0b1\x00", "٣x", "1" * 5000)]


@pytest.mark.parametrize("line, expected", FAULT_CASES, ids=[c[0][:40] for c in FAULT_CASES])
def test_faults(line, expected):
    assert body(line) == expected


PACKING_FAULTS = [
    ("movi %A0 2147483648", "i", "-2147483648 <= number <= 2147483647"),
    ("movi %A0 0x80000000", "i", "-2147483648 <= number <= 2147483647"),
    ("movi %A0 -2147483649", "i", "-2147483648 <= number <= 2147483647"),
    ("swi 2147483648 &0", "i", "-2147483648 <= number <= 2147483647"),
    ("sw %A1 &256", "B", "0 <= number <= 255"),
    ("sw %A1 &-1", "B", "0 <= number <= 255"),
    ("swi 1 &256", "B", "0 <= number <= 255"),
    ("lw %A1 &2147483648", "i", "-2147483648 <= number <= 2147483647"),
    ("jeqi -1 $0", "I", "0 <= number <= 4294967295"),
    ("csei 65536 $0", "H", "0 <= number <= 65535"),
    ("blti %A0 4294967296 $0", "I", "0 <= number <= 4294967295"),
    ("witi 2147483648", "i", "-2147483648 <= number <= 2147483647"),
    ("fmsi 0 -1 0", "I", "0 <= number <= 4294967295"),
    ("plyi 0 65536 0 0 0 0 0", "B", "0 <= number <= 255"),
    ("plyi 0 0 0 -1 0 0 0", "B", "0 <= number <= 255"),
    ("plyi 256 0 0 0 0 0 0", "B", "0 <= number <= 255"),
    ("plyi 0 0 65536 0 0 0 0", "I", "0 <= number <= 4294967295"),
    ("plyiddr 0 65536 1 0 0 0 0 0", "H", "0 <= number <= 65535"),
    ("plyiddr 4294967296 0 1 0 0 0 0 0", "I", "0 <= number <= 4294967295"),
    ("lodiddr -1 0 1 0", "I", "0 <= number <= 4294967295"),
    ("caps 0x10000 %A0", "H", "0 <= number <= 65535"),
    ("cap 256 0", "B", "0 <= number <= 255"),
    ("capi 0x100 0 0 0 0", "B", "0 <= number <= 255"),
    ("capi 1 65536 0 0 0", "H", "0 <= number <= 65535"),
    ("pth 0x100 5", "B", "0 <= number <= 255"),
    ("prot 0x1 2147483648 0", "i", "-2147483648 <= number <= 2147483647"),
    ("cten -1", "I", "0 <= number <= 4294967295"),
    ("ctdis 4294967296", "I", "0 <= number <= 4294967295"),
    ("movi %A0 " + "9" * 40, "i", "-2147483648 <= number <= 2147483647"),
    ("plyi 0 0 0 0 0 0 -" + "9" * 30, "I", "0 <= number <= 4294967295"),
    ("jali $65533", "H", "0 <= number <= 65535"),
]


@pytest.mark.parametrize("line, letter, rng", PACKING_FAULTS, ids=[c[0][:40] for c in PACKING_FAULTS])
def test_packing_faults(line, letter, rng):
    prog = "nop\n" * 65533 + line if "$65533" in line else line
    ln = 3 + (65533 if "$65533" in line else 0)
    mn, ops = line.split(None, 1)
    prefix = f"in line {ln}: {mn} {', '.join(ops.split())}"
    assert body(prog) == ("AsmSyntaxError", f"{prefix} '{letter}' format requires {rng}")


def test_plyi_phase_carries_into_the_length_even_for_huge_values():
    big = 2 ** 80
    # (length << 16) + phase: huge parts that cancel still pack
    assert body(f"plyi 0 0 {big} 0 0 0 {-(big << 16) + 7}")[8:12] == bytes([7, 0, 0, 0])


def test_the_registry_has_exactly_91_keys_after_loading():
    out = subprocess.run([sys.executable, "-c", "from velmora.compiler.assembler import Abi; print(len(Abi.abi_map))"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "91"
