"""Instruction classes and tables at their limits: word counts the machine
cannot hold, replaced label tables, and the label table's mapping methods.
Programs run through Abi.compile and through Abi.parse + bytes()."""
import pytest

from velmora.compiler import assembler as asm
from velmora.compiler.assembler import Abi, NopAbi

from asm_helpers import body, outcome


@pytest.fixture
def registry():
    """Registers user classes for one test only."""
    before = set(Abi.abi_map)
    yield Abi.abi_map
    for key in set(Abi.abi_map) - before:
        del Abi.abi_map[key]


@pytest.mark.parametrize("base, count, line", [
    # three-word jump forms pad with zeros for every word after the first
    (asm.JAbi, 2 ** 62, "big $0"),
    (asm.JAbi, 2 ** 70, "big $0"),
    (asm.JrAbi, 2 ** 61, "big %A0"),
    (NopAbi, 2 ** 63, "big"),
    (NopAbi, 2 ** 70, "big"),
])
def test_word_counts_beyond_the_machine_fail_cleanly(registry, base, count, line):
    type("Big", (base,), {"mnemonic": "big", "abi_count": count})
    assert body(line) == ("OverflowError", "cannot fit 'int' into an index-sized integer")


def test_word_addresses_that_leave_64_bits_fail_cleanly(registry):
    class Huge(NopAbi):
        mnemonic = "huge"
        abi_count = 2 ** 62

        def __bytes__(self):
            return b""

    assert isinstance(Abi.compile("huge\nnop"), bytes)
    assert outcome(Abi.compile, "huge\nhuge\nnop") == ("OverflowError", "word address of the program beyond 64 bits")
