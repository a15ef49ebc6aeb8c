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


@pytest.mark.parametrize("replace", [False, True], ids=["own-table", "dict"])
def test_word_addresses_that_leave_64_bits_fail_cleanly(registry, replace):
    class Huge(NopAbi):
        mnemonic = "huge"
        abi_count = 2 ** 62

        def __bytes__(self):
            return b""

    saved = Abi.jump_symbol
    if replace:
        Abi.jump_symbol = {}
    try:
        assert isinstance(Abi.compile("huge\nnop"), bytes)
        assert outcome(Abi.compile, ".a\nhuge\nhuge\nnop") == (
            "OverflowError", "word address of the program beyond 64 bits")
        # the entries written before the failure stay, in either table
        assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 3, "$4": 3 + 2 ** 62}
    finally:
        Abi.jump_symbol = saved


class DoublingTable(dict):
    """A mapping that reads back other values than were written."""

    def __setitem__(self, key, value):
        super().__setitem__(key, value * 2)


@pytest.fixture
def replaced_table():
    saved = Abi.jump_symbol

    def replace(table):
        Abi.jump_symbol = table
        return table

    yield replace
    Abi.jump_symbol = saved


REFUSED = "refused"


@pytest.mark.parametrize("make_table", [dict, DoublingTable, None], ids=["dict", "dict-subclass", "own"])
@pytest.mark.parametrize("program, word", [
    # "$n" names word n + 3 once longer statements are in the program
    ("plyi 0 0 2 1 0 0 0\nstop\njali $1", REFUSED),
    ("plyi 0 0 2 1 0 0 0\nstop\njali $2", 5),
    ("jr %A0\nnop\njali $2", REFUSED),
    ("jr %A0\nnop\njali $3", 6),
    ("jr %A0\nnop\njali $4", 7),
    ("jr %A0\nnop\njali $5", 8),
    ("jr %A0\nnop\njali $6", REFUSED),
])
def test_index_targets_follow_one_rule_whatever_the_table(replaced_table, make_table, program, word):
    if make_table is not None:
        replaced_table(make_table())
    got = body(program)
    if word == REFUSED:
        target = program.rsplit(" ", 1)[1]
        assert got == ("AsmSyntaxError", f"in line 5: jali {target} \nabi addr {target} con`t be format")
    else:
        assert got[-8:] == bytes([0, 0, 0, 0, word, 0, 0, 0x20])


def test_user_instruction_follows_the_index_rule_under_a_replaced_table(registry, replaced_table):
    class Go(NopAbi):
        mnemonic = "go"

        def _init(self, addr, *args, **kwargs):
            self.addr = addr

        def _raw(self):
            return [0, self.get_abi_addr(self.addr), 0, 0x20]

        bytes_fmt = "IHBB"

    replaced_table({})
    assert body("plyi 0 0 2 1 0 0 0\nstop\ngo $1") == (
        "AsmSyntaxError", "in line 5: go $1 \nabi addr $1 con`t be format")
    assert body("plyi 0 0 2 1 0 0 0\nstop\ngo $2")[-8:] == bytes([0, 0, 0, 0, 5, 0, 0, 0x20])


def test_a_mapping_of_another_type_is_read_through_its_own_methods(replaced_table):
    table = replaced_table(DoublingTable())
    assert body(".x\nnop\njali .x")[-8:] == bytes([0, 0, 0, 0, 6, 0, 0, 0x20])
    assert table == {"$0": 0, "$1": 2, "$2": 4, "$3": 6, ".x": 6, "$4": 8}


def test_label_table_has_the_mutable_mapping_methods():
    from collections.abc import MutableMapping

    Abi.compile(".a\nnop")
    t = Abi.jump_symbol
    assert isinstance(t, MutableMapping)
    assert (t.pop(".a"), t.pop(".a", 9), ".a" in t) == (3, 9, False)
    with pytest.raises(KeyError):
        t.pop(".a")
    assert (t.setdefault(".n", 4), t.setdefault(".n", 5)) == (4, 4)
    t.update({".u": 1}, v=2)
    assert dict(t) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".n": 4, ".u": 1, "v": 2}
    assert t.popitem() == ("v", 2) and "v" not in t and len(t) == 6  # the last entry, as a dict pops
    t.clear()
    with pytest.raises(KeyError):
        t.popitem()


@pytest.mark.parametrize("value", [2 ** 63 - 1, 2 ** 63 - 3, -2 ** 63, 2 ** 200, -5])
def test_index_entries_set_by_hand_add_the_header_in_full(value):
    Abi.compile("nop")
    Abi.jump_symbol["$1"] = value
    obj = Abi.parse("jali $1", 9)
    assert obj.get_abi_addr("$1") == value + 3
    assert outcome(bytes, obj) == ("AsmSyntaxError", "in line 9: jali $1 'H' format requires 0 <= number <= 65535")


@pytest.fixture
def markers():
    saved = (Abi.comment_tag, Abi.section_tag)
    yield
    Abi.comment_tag, Abi.section_tag = saved


@pytest.mark.parametrize("comment, section, program, expected", [
    # tuples of markers, as str.startswith takes them
    (("#", ";"), ".", "; note\n# note\nstop", bytes(7) + b"\xff"),
    ("#", (".", "@"), "@x\n.y\nstop", bytes(7) + b"\xff"),
    ((), ".", "stop", bytes(7) + b"\xff"),
    (("#", 5), ".", "stop", ("TypeError", "tuple for startswith must only contain str, not int")),
    (None, ".", "stop", ("TypeError", "startswith first arg must be str or a tuple of str, not NoneType")),
    ("#", ["."], "stop", ("TypeError", "startswith first arg must be str or a tuple of str, not list")),
])
def test_replaced_markers(markers, comment, section, program, expected):
    Abi.comment_tag, Abi.section_tag = comment, section
    assert body(program) == expected
    assert type(Abi.parse("")).__name__ == "CommentFlag"  # an empty line reads no marker


NOT_AN_INDEX = ("TypeError", "'float' object cannot be interpreted as an integer")


@pytest.mark.parametrize("program, expected", [
    ("floaty", NOT_AN_INDEX),
    ("floaty\nmovi %A0 0x100000000", NOT_AN_INDEX),
    # the count fails where the statement is packed, after earlier statements
    ("movi %A0 0x100000000\nfloaty", ("AsmSyntaxError",
                                      "in line 3: movi %A0, 0x100000000 'i' format requires -2147483648 <= number <= 2147483647")),
])
def test_a_word_count_that_is_no_integer_fails_in_statement_order(registry, program, expected):
    type("Floaty", (NopAbi,), {"mnemonic": "floaty", "abi_count": 1.0})
    assert body(program) == expected


def test_a_word_count_that_is_no_number_fails_while_reading(registry):
    type("Texty", (NopAbi,), {"mnemonic": "texty", "abi_count": "1"})
    assert outcome(Abi.compile, "movi %A0 0x100000000\ntexty") == (
        "TypeError", "unsupported operand type(s) for +: 'int' and 'str'")


@pytest.mark.parametrize("edits", [
    [("del", ".a")],
    [("del", "$2")],
    [("del", "$2"), ("set", "$2", 9)],
    [("del", ".a"), ("del", "$0"), ("set", ".a", 1), ("set", "$0", 2)],
    [("set", "$9", 5), ("set", "$5", 1), ("set", "$6", 2), ("set", "$7", 3), ("set", "$8", 4), ("set", "$9", 6)],
    [("del", "$4"), ("set", "x", 1), ("set", "$4", 4), ("del", ".b")],
])
def test_label_table_keeps_the_order_of_a_dict_through_edits(edits):
    Abi.compile("nop\n.a\nj $0\n.b\nnop")
    expected = dict(Abi.jump_symbol.items())
    assert list(expected) == ["$0", "$1", "$2", "$3", "$4", ".a", "$5", ".b"]
    for op, key, *value in edits:
        if op == "del":
            del Abi.jump_symbol[key]
            del expected[key]
        else:
            Abi.jump_symbol[key] = value[0]
            expected[key] = value[0]
        assert list(Abi.jump_symbol.items()) == list(expected.items())


@pytest.mark.parametrize("key", [".missing", 7, (1, 2)])
def test_label_table_key_errors_carry_the_key(key):
    Abi.compile("nop")
    for fail in (lambda: Abi.jump_symbol[key], lambda: Abi.jump_symbol.__delitem__(key)):
        with pytest.raises(KeyError) as e:
            fail()
        assert e.value.args == (key,)


def test_a_registry_with_its_own_missing_keys_still_refuses_unknown_mnemonics():
    from collections import defaultdict

    saved = Abi.abi_map
    Abi.abi_map = defaultdict(lambda: asm.StopAbi, saved)
    try:
        assert body("nop\nbogus") == ("AsmSyntaxError", "in line 4: bogus \nbogus con`t be found")
        assert "bogus" not in Abi.abi_map
        assert body("Stop") == bytes(7) + b"\xff"
    finally:
        Abi.abi_map = saved


def test_index_entries_add_the_header_length_of_the_moment():
    Abi.compile("nop\nnop")
    saved = Abi.header_instructions
    Abi.header_instructions = ["nop"]
    try:
        assert Abi.parse("jali $1").get_abi_addr("$1") == 1 + 1
    finally:
        Abi.header_instructions = saved
    assert Abi.parse("jali $1").get_abi_addr("$1") == 1 + 3
