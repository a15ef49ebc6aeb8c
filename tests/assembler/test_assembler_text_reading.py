"""Reading long program text: line ends found many bytes at a time, carriage
returns anywhere in the text, the last line cut at any length, operand
numbers at the edges of what the core reads by itself."""
import pytest

from velmora.compiler.assembler import Abi

from asm_helpers import body, both, outcome, qwords
from doubles import restored

STATEMENTS = ["nop", "witi 17", "movi %A3 -12", ".L1", "wtg", "plyi 1 2048 64 300 7 99999 5", "gtg 0x0f",
              "fmai 0b00000000000000000000000100000000 123456789 987654321", "jali .L1", "# a note", "jali $2"]


def padded(lines, width=70):
    """Lines as the translator writes them: padded, each with its own note."""
    return "\n".join(t.ljust(width) + f"# seq idx tag {i}" for i, t in enumerate(lines))


TEXT = padded(STATEMENTS * 6)


@pytest.mark.parametrize("shift", [0, 1, 2, 3, 5, 8, 13, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65])
def test_a_carriage_return_anywhere_is_dropped_where_it_stands(shift):
    # in a mnemonic, an operand, a label, the padding, a note, next to a line feed
    starts = [i + 1 for i, c in enumerate(TEXT) if c == "\n"]
    spots = {shift, len(TEXT) - 1 - shift}
    for line in (3, 5, 7, 20, 41):
        spots.add(min(starts[line] + shift % 8, len(TEXT)))
    spots.add(starts[30] - 1)  # just before a line feed
    for at in sorted(spots):
        program = TEXT[:at] + "\r" + TEXT[at:]
        assert outcome(Abi.compile, program) == outcome(Abi.compile, TEXT), at
        both(program)


def test_carriage_returns_on_every_line_and_in_runs():
    program = TEXT.replace("\n", "\r\n").replace("# seq", "\r\r\r# seq").replace("witi 17", "wi\rti 1\r7")
    assert outcome(Abi.compile, program) == outcome(Abi.compile, TEXT)


def test_a_fault_after_a_carriage_return_keeps_its_line_number():
    clean = padded(STATEMENTS * 4 + ["fo"])
    program = clean.replace("wtg", "w\rtg", 1)
    program = program[: program.rindex("fo")] + "f\ro" + program[program.rindex("fo") + 2:]
    expected = outcome(Abi.compile, clean)
    assert expected[0] == "AsmSyntaxError" and "fo con`t be found" in expected[1]
    assert outcome(Abi.compile, program) == expected


@pytest.mark.parametrize("cut", range(0, 45))
def test_the_last_line_cut_at_any_length(cut):
    last = "fmai 0b00000000000000000000000100000011 123456789 987654321 # end"[:cut]
    for before in ("", "nop\n" * 9, "nop\n" * 9 + " " * 13):
        both(before + last)
        both(before + last + "\r")


@pytest.mark.parametrize("indent", range(0, 34, 3))
def test_long_tokens_at_any_position_of_the_line(indent):
    op = "0b" + "0" * 23 + "101101011"
    line = " " * indent + "fmai" + " " * (indent % 5 + 1) + op + ",," + "123456789" + " 7" + " " * 40 + "# n"
    program = "\n".join([line, "nop", line.replace("fmai", "FMAI")])
    assert body(program) == body(f"fmai {op} 123456789 7\nnop\nfmai {op} 123456789 7")


def test_a_mnemonic_ending_in_a_nul_is_no_mnemonic():
    assert both("nop\x00")[0] == "AsmSyntaxError"
    assert both("wt\x00g")[0] == "AsmSyntaxError"
    assert body("NoP\nWtG") == body("nop\nwtg")


def witi_word(value):
    return qwords((value & 0xFFFFFFFF) | 0x31 << 56)


NUMBERS = [
    # binary: whole chunks of eight, a part chunk, leading zeros, the 62-digit edge
    "0b1011", "0b10110110", "0b101101101", "0b" + "0" * 8 + "1" * 8, "0b" + "1" * 31,
    "0b" + "0" * 50 + "101", "0b" + "0" * 59 + "111", "0b" + "0" * 60 + "111", "0b" + "0" * 70 + "1",
    "0b1010_1010", "0b_1",
    # decimal: part chunks, whole chunks, the 18-digit edge
    "7", "12345678", "123456789", "0" * 15 + "123", "0" * 16 + "123", "2147483647", "1_000", "-5", "+5",
    # hex and octal at their edges
    "0xff", "0xFf", "0x" + "0" * 13 + "7f", "0x" + "0" * 14 + "7f", "0o17", "0o" + "0" * 18 + "17",
    "0o" + "0" * 19 + "17",
]


@pytest.mark.parametrize("text", NUMBERS)
def test_operand_numbers_read_as_the_interpreter_reads_them(text):
    base = {"0b": 2, "0x": 16, "0o": 8}.get(text[:2], 10)
    assert body(f"witi {text}") == witi_word(int(text, base))


@pytest.mark.parametrize("text", [
    "0b" + "1" * 32, "0b" + "1" * 62, "0b" + "1" * 63, "0b" + "1" * 64, "2147483648", "9" * 18, "9" * 19,
    "0x" + "f" * 15, "0x" + "f" * 16, "0o" + "7" * 20,
])
def test_operand_numbers_beyond_the_field_are_refused(text):
    result = both(f"witi {text}")
    assert result[0] == "AsmSyntaxError" and "format requires" in result[1]


@pytest.mark.parametrize("text", [
    "0b102", "0b1010101010102", "0b10101010/1010101", "1234567a", "12345678a", "1234:5678",
    "0x1g", "0o18", "0b", "0x", "1__0", "0b1_", "12345678/1234567",
])
def test_texts_that_are_no_numbers_are_refused(text):
    result = both(f"witi {text}")
    assert result[0] == "AsmSyntaxError"


@pytest.mark.parametrize("program", [
    "nop\nnop\nNOP\nnop\n  nop,x\nnop\tx\nnopnop\nnop",          # the same mnemonic, then others like it
    "nop\nno\nnop",                                                 # a shorter one: unknown
    "nop\nnop\nnope",                                               # a longer one: unknown
    "wtg\nwtg   # note\nwtg,\nwtg 1 2 3\nwtgx",                     # extra operands are not read
    "nop\n#nop\nnop\n.nop\nnop\njali .nop",                         # comment and label markers
    "stop\nstop\nwitixx 3\nstop",                                   # an error among repeats
    "nop\nnop",                                                     # the text ends in a repeat
    "nop\nnop\n",
    "movi %A1 99999999999999999999\nnop\nnop\nnop",                 # repeats after a packing fault
])
def test_a_line_that_repeats_the_mnemonic_before_it(program):
    both(program)
    both(padded(program.split("\n")))


def test_a_repeated_mnemonic_follows_a_registry_change_made_by_user_code():
    from velmora.compiler import assembler as asm

    with restored(Abi.abi_map):  # the class registers itself
        class Swap(asm.NopAbi):
            mnemonic = "swap"

            def _init(self, *args, **kwargs):
                Abi.abi_map["nop"] = asm.StopAbi

        Abi.abi_map["swap"] = Swap
        words = Abi.compile("nop\nnop\nswap\nnop\nnop")
    stop = Abi.compile("stop")[24:]
    nop = Abi.compile("nop")[24:]
    assert words[24:] == nop + nop + nop + stop + stop
