"""User-defined and changed instruction classes, interpreter-exact operand
reading, odd text, and the label table as a mapping. Every program runs
through Abi.compile and through Abi.parse + bytes()."""
import random

import pytest

from velmora.compiler import assembler as asm
from velmora.compiler.assembler import Abi, AsmSyntaxError, NopAbi

from asm_helpers import body, words


@pytest.fixture
def registry():
    """Registers user classes for one test only."""
    before = set(Abi.abi_map)
    yield Abi.abi_map
    for key in set(Abi.abi_map) - before:
        del Abi.abi_map[key]


def test_user_instruction_is_used_by_compile(registry):
    class MyOp(NopAbi):
        mnemonic = "MyOp"

        def _init(self, value, reg, *args, **kwargs):
            self.value = value
            self.reg = reg

        def _raw(self):
            return [self.get_real_value(self.value), self.get_reg_id(self.reg), 0, 0, 0x77]

    assert registry["myop"] is MyOp
    assert body("nop\nMYOP 5 %A1 extra\nstop") == words("00" * 8, "05 00 00 00 01 00 00 77", "00 00 00 00 00 00 00 FF")
    assert body("myop 5") == ("AsmSyntaxError", "in line 3: MyOp 5 \nMyOp [value], [reg]")
    assert body("myop x %A1") == ("AsmSyntaxError", "in line 3: MyOp x, %A1 \nreg x con`t be format")
    o = Abi.parse("myop 1 %WA", 11)
    assert (o.line_num, o.value, list(o), len(o)) == (11, "1", [1, 15, 0, 0, 0x77], 1)
    with pytest.raises(RuntimeError, match="重复定义的abi: myop"):
        class Other(NopAbi):  # noqa: F841
            mnemonic = "myop"


def test_user_instructions_keep_error_order_with_built_in_ones(registry):
    class Late(NopAbi):
        mnemonic = "late"

        def _raw(self):
            raise AsmSyntaxError(f"late {self.line_num}")

    class Count(NopAbi):
        mnemonic = "count"

        def _init(self, a, *args, **kwargs):
            pass

    assert body("movi %A0 0x100000000\nlate") [1].startswith("in line 3: movi")
    assert body("late\nmovi %A0 0x100000000") == ("AsmSyntaxError", "late 3")
    assert body("late\nnop\ncount") == ("AsmSyntaxError", "in line 5: count  \ncount [a]")
    assert body("nop\nlate\nbogus") == ("AsmSyntaxError", "in line 5: bogus \nbogus con`t be found")


def test_user_multi_word_instruction_and_index_targets(registry):
    class Wide(NopAbi):
        mnemonic = "wide"
        abi_count = 2

        def _raw(self):
            return [1, 0, 0, 0, 0x70, 2, 0, 0, 0, 0x71]

    out = body("wide\nnop\njali $2\njali $0")
    assert out[:16] == words("01 00 00 00 00 00 00 70", "02 00 00 00 00 00 00 71")
    assert out[24:] == words("00 00 00 00 05 00 00 20", "00 00 00 00 03 00 00 20")
    assert body("wide\nnop\njali $1") == ("AsmSyntaxError", "in line 5: jali $1 \nabi addr $1 con`t be format")


def test_user_classes_with_odd_outputs(registry):
    class Short(NopAbi):
        mnemonic = "short"

        def _raw(self):
            return [1, 2, 3]

    class Floaty(NopAbi):
        mnemonic = "floaty"

        def _raw(self):
            return [1.5, 0, 0, 0, 0]

    class Raw(NopAbi):
        mnemonic = "rawbytes"

        def __bytes__(self):
            return b"xyz"

    class Odd(NopAbi):
        mnemonic = "oddfmt"
        bytes_fmt = "2HI"

        def _raw(self):
            return [1, 2, 70000]

    assert body("short") == ("AsmSyntaxError", "in line 3: short  pack expected 5 items for packing (got 3)")
    assert body("floaty") == ("AsmSyntaxError", "in line 3: floaty  required argument is not an integer")
    assert body("nop\nrawbytes\nstop") == words("00" * 8) + b"xyz" + words("00 00 00 00 00 00 00 FF")
    assert body("oddfmt") == bytes.fromhex("01000200") + (70000).to_bytes(4, "little")


def test_user_subclass_of_a_built_in_reuses_its_field_list(registry):
    class Addx(asm.AddAbi):
        mnemonic = "addx"
        op_id = 0x55

    class Loud(asm.AddiAbi):
        mnemonic = "addiloud"

        def get_real_value(self, value_tag):
            return 7

    assert body("addx %A1 %A2 %A3") == words("00 00 00 00 01 AA 23 55")
    assert body("addiloud %A1 %A2 nonsense") == words("07 00 00 00 01 AA 20 08")


@pytest.mark.parametrize("call, outcome_", [
    (lambda init: init(target="%a1", src="7"), ("%A1", "7")),
    (lambda init: init("%A2", src="8", line_num=4), ("%A2", "8")),
    (lambda init: init("%A1", target="7"), ("TypeError", "_init() got multiple values for argument 'target'")),
    (lambda init: init(src="7"), ("AsmSyntaxError", "in line 3: movi %A0, 5 \nmovi [target], [src]")),
])
def test_built_in_hooks_bind_operands_by_keyword(call, outcome_):
    o = Abi.parse("movi %A0 5", 3)
    try:
        call(o._init)
        got = (o.target, o.src)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        got = (type(e).__name__, str(e))
    assert got == outcome_


def test_user_hook_passing_operands_by_keyword_to_its_base(registry):
    class Movk(asm.MoviAbi):
        mnemonic = "movk"

        def _init(self, target, *args, **kwargs):
            super()._init(target=target, src="5", **kwargs)

    assert body("movk %a1") == words("05 00 00 00 01 00 00 01")


@pytest.mark.parametrize("cls, name, value, line, changed", [
    ("AddAbi", "op_id", 0x55, "add %A1 %A2 %A3", "00 00 00 00 01 AA 23 55"),
    ("SubAbi", "op_code", 0x66, "sub %A1 %A2 %A3", "00 00 00 00 01 66 23 09"),
    ("LopiAbi", "loop_reg", 2, "lopi 5 $0", "05 00 00 00 03 00 20 33"),
    ("GtgAbi", "op_id", 0x13D, "gtg 1", "01 00 00 00 00 00 00 3D"),
    ("GtsiAbi", "long_id", 0xC1, "gtsi 1 1 1 1 1", "01 00 00 00 01 00 00 3C 01 00 01 00 01 00 00 C1"),
    ("WitiAbi", "mnemonic", "wait", "witi x", None),
    ("NopAbi", "bytes_fmt", "IBBBB", "movi %A0 -1", None),
    ("JAbi", "abi_count", 2, "j $0", "00 00 00 00 03 00 00 20" + " 00" * 8),
    ("MovAbi", "get_reg_id", lambda self, tag: 3, "mov %Z %Q", "00 00 00 00 03 00 30 02"),
    ("BaseAbi", "__setattr__", lambda self, n, v: object.__setattr__(self, n, v.upper() if isinstance(v, str) else v),
     "jal %a1", "00 00 00 00 01 00 00 21"),
    ("JalAbi", "__getattribute__", lambda self, n: "%A2" if n == "reg" else object.__getattribute__(self, n),
     "jal %A0", "00 00 00 00 02 00 00 21"),
])
def test_changing_a_built_in_class_takes_effect(cls, name, value, line, changed):
    klass = getattr(asm, cls)
    before = body(line)
    had = name in klass.__dict__
    old = klass.__dict__.get(name)
    setattr(klass, name, value)
    try:
        after = body(line)
        if changed is not None:
            assert after == words(changed)
        else:
            assert after != before
    finally:
        if had:
            setattr(klass, name, old)
        else:
            delattr(klass, name)
    assert body(line) == before


def test_messages_of_a_renamed_class():
    asm.WitiAbi.mnemonic = "wait"
    try:
        assert body("witi x") == ("AsmSyntaxError", "in line 3: wait x \nreg x con`t be format")
    finally:
        asm.WitiAbi.mnemonic = "witi"


# ---------------------------------------------------------------- operand reading

def python_value(text):
    """The value rules with the interpreter's int()."""
    base = 2 if text.startswith("0b") else 16 if text.startswith("0x") else 8 if text.startswith("0o") else 10
    return int(text, base)


ALPHABET = "0123456789abfxoXOB_+-\t\x0b\x1c\u0663\uff11\u3000\x85"


def random_tokens(n, seed):
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        k = rnd.randrange(1, 8)
        t = "".join(rnd.choice(ALPHABET) for _ in range(k))
        if rnd.random() < 0.3:
            t = rnd.choice(["0x", "0b", "0o", "-", "+", ""]) + t
        out.append(t)
    return out


@pytest.mark.parametrize("seed", range(4))
def test_values_are_read_as_the_interpreter_reads_them(seed):
    for t in random_tokens(400, seed):
        got = body(f"witi {t}")
        try:
            v = python_value(t)
        except ValueError:
            assert got == ("AsmSyntaxError", f"in line 3: witi {t} \nreg {t} con`t be format"), t
            continue
        if -2 ** 31 <= v < 2 ** 31:
            assert got == (v & 0xFFFFFFFF).to_bytes(4, "little") + bytes([0, 0, 0, 0x31]), t
        else:
            assert got[1].endswith("'i' format requires -2147483648 <= number <= 2147483647"), t


def test_huge_values_never_wrap():
    for text in ("9" * 4300, "9" * 4301, "0x" + "f" * 5000, "-" + "1" * 100):
        got = body(f"ctsto {text}")
        try:
            v = python_value(text)
        except ValueError:
            assert got == ("AsmSyntaxError", f"in line 3: ctsto {text} \nreg {text} con`t be format")
            continue
        assert got == bytes([0, 0, 0, 0, 0, 0, (v & 0xF) << 4, 0xB1])
        assert body(f"movi %A0 {text}")[1].endswith("format requires -2147483648 <= number <= 2147483647")


@pytest.mark.parametrize("program", [
    "witi \ud800", "nop\ud800", "\udfff", ".\ud800\njali .\ud800", "jali .\udc00", "mov %\ud800 %A0",
    "eclr !E\ud800", "lw %A0 &\ud800", "ß", ".İ\nnop\njali .i\u0307", ".Ä\njali .ä", "mov %ſ0 %A1", "movi %ı %A1",
    "nop \x00\x01", "\x00", "witi ٣٣", "sw %A0 &٣",
])
def test_odd_text_agrees_on_both_paths(program):
    body(program)  # the two paths agree, whatever the outcome


def test_odd_text_outcomes():
    assert body(".İ\nnop\njali .i\u0307")[8:] == words("00 00 00 00 03 00 00 20")
    assert body("mov %ſ0 %A1") == words("00 00 00 00 08 00 10 02")  # upper-cased to %S0
    assert body("witi \ud800") == ("AsmSyntaxError", "in line 3: witi \ud800 \nreg \ud800 con`t be format")
    assert body("sw %A0 &٣") == words("00 00 00 00 03 00 00 05")


# ---------------------------------------------------------------- the label table

def test_label_table_as_a_mapping():
    Abi.compile(".a\nnop")
    t = Abi.jump_symbol
    assert dict(t) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 3}
    assert len(t) == 5 and ".a" in t and ".b" not in t and t.get(".b", -7) == -7
    t[".b"] = 12
    t[5] = "x"
    t["$9"] = 2 ** 70
    assert (t[".b"], t[5], t["$9"]) == (12, "x", 2 ** 70)
    assert t == {**{"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 3}, ".b": 12, 5: "x", "$9": 2 ** 70}
    del t[".a"]
    with pytest.raises(KeyError):
        t[".a"]
    with pytest.raises(KeyError):
        del t["$77"]
    # the parse path reads entries set by hand
    assert bytes(Abi.parse("jali .b")) == words("00 00 00 00 0C 00 00 20")
    t.clear()
    assert len(t) == 0 and dict(t) == {}


def test_a_replaced_label_table_is_written_and_read():
    saved = Abi.jump_symbol
    Abi.jump_symbol = {"stale": 1}
    try:
        assert body(".x\nnop\njali .x\njali $1")[8:] == words("00 00 00 00 03 00 00 20", "00 00 00 00 04 00 00 20")
        assert Abi.jump_symbol == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".x": 3, "$4": 4, "$5": 5}
    finally:
        Abi.jump_symbol = saved


def test_changed_markers_and_header():
    saved = (Abi.comment_tag, Abi.section_tag, list(Abi.header_instructions))
    try:
        Abi.comment_tag, Abi.section_tag = ";", "@"
        assert body("; note\n@L\nnop\njali @l\n# not a comment") == (
            "AsmSyntaxError", "in line 7: # not a comment \n# con`t be found")
        Abi.header_instructions = ["nop"]
        assert Abi.compile("jali $0") == words("00" * 8, "00 00 00 00 01 00 00 20")
    finally:
        Abi.comment_tag, Abi.section_tag, Abi.header_instructions = saved
