"""Assembler registry, language and program driver."""
import pytest

from velmora.compiler import assembler as asm
from velmora.compiler.assembler import Abi, AsmSyntaxError, BaseAbi, NopAbi

from asm_helpers import HEADER, body, both, object_path, outcome, words

REGISTRY_ORDER = [
    "none", "commentflag", "sectionflag",
    "nop", "stop", "mov", "movi", "dbg", "swi", "sw", "lw", "add", "addi", "sub", "subi", "mul", "muli", "sll",
    "slli", "srl", "srli", "not", "and", "andi", "or", "ori", "xor", "xori", "eq", "eqi", "sltu", "sltiu", "jal",
    "jali", "jr", "j", "blt", "blti", "beq", "beqi", "bnqi", "jeq", "jeqi", "jj", "jji", "cse", "csei", "jsw",
    "wtg", "wit", "witi", "wnt", "lop", "lopi", "lopd", "lopid", "lopt", "lopit", "lopq", "lopiq", "jmov", "elw",
    "eclr", "nlw", "nsw", "wjr", "caps", "cap", "capi", "capi16", "capj", "capij", "pth", "prot", "fms", "fmsi",
    "fma", "fmai", "ply", "plyi", "plyic", "plyiddr", "lodiddr", "frst", "drst", "gtsi", "gtg", "cten", "ctdis",
    "ctrd", "ctsto",
]

# class, base, words, layout (None: inherited "iBBBB")
CLASSES = {
    "AddAbi": ("NopAbi", 1, "iBBBB"), "SubAbi": ("AddAbi", 1, "iBBBB"), "SltiuAbi": ("AddiAbi", 1, "iBBBB"),
    "JrAbi": ("JalAbi", 3, "iBBBB"), "JAbi": ("JaliAbi", 3, "IHBB"), "JjiAbi": ("JaliAbi", 3, "IHBB"),
    "JjAbi": ("JeqAbi", 3, "iBBBB"), "BeqAbi": ("BltAbi", 1, "iBBBB"), "BnqiAbi": ("BltiAbi", 1, "IHBB"),
    "LopdAbi": ("LopAbi", 1, "iBBBB"), "LopiqAbi": ("LopiAbi", 1, "IHBB"), "CapjAbi": ("CapAbi", 1, "iBBBB"),
    "CapijAbi": ("CapiAbi", 1, "HHHBB"), "Capi16Abi": ("NopAbi", 1, "BBBBBHB"), "FmaAbi": ("FmsAbi", 1, "iBBBB"),
    "FmaiAbi": ("FmsiAbi", 2, "IHBB"), "PlyicAbi": ("PlyiAbi", 2, "IBBBB"), "LodiDDRAbi": ("PlyiDDRAbi", 2, "IHBB"),
    "GtsiAbi": ("NopAbi", 2, "Q"), "GtgAbi": ("NopAbi", 1, "Q"), "CapSetAbi": ("NopAbi", 1, "iHBB"),
    "PthAbi": ("NopAbi", 2, "IHBB"), "ProtAbi": ("NopAbi", 2, "iHBB"), "CtrdAbi": ("NopAbi", 1, "IBBBB"),
    "DrstAbi": ("NopAbi", 1, "IBBBB"), "FrstAbi": ("NopAbi", 1, "iBBBB"), "NopAbi": ("BaseAbi", 1, "iBBBB"),
}


def test_registry_holds_the_91_keys_in_definition_order():
    assert list(Abi.abi_map)[:91] == REGISTRY_ORDER
    assert Abi.abi_map["none"] is BaseAbi and Abi.abi_map["nop"] is NopAbi
    assert Abi.abi_map["commentflag"] is asm.CommentFlag and Abi.abi_map["plyiddr"] is asm.PlyiDDRAbi
    for key, cls in Abi.abi_map.items():
        assert type(cls) is Abi
        if key not in ("commentflag", "sectionflag"):
            assert cls.__dict__["mnemonic"] == key


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_class_bases_words_and_layouts(name):
    base, count, fmt = CLASSES[name]
    cls = getattr(asm, name)
    assert cls.__bases__ == (getattr(asm, base),)
    assert (cls.abi_count, cls.bytes_fmt) == (count, fmt)


def test_class_constants():
    assert (asm.SubAbi.op_id, asm.SubAbi.op_code) == (0x09, 0x55)
    assert (asm.XoriAbi.op_id, asm.XoriAbi.op_code) == (0x0F, 0xA5)
    assert [getattr(asm, c).loop_reg for c in ("LopAbi", "LopdAbi", "LoptAbi", "LopqAbi")] == [0, 1, 2, 3]
    assert [getattr(asm, c).op_id for c in ("BltiAbi", "BnqiAbi", "BeqiAbi")] == [0x22, 0x23, 0x2B]
    assert (asm.GtsiAbi.op_id, asm.GtsiAbi.long_id, asm.FmaAbi.op_id) == (0x3C, 0xC0, 0x43)
    assert (asm.CapjAbi.enable_judg, asm.CapAbi.enable_judg, asm.CapSetAbi.enable_judg) == (1, 0, 0)
    assert (BaseAbi.mnemonic, BaseAbi.abi_count, BaseAbi.bytes_fmt) == ("none", 0, "iBBBB")
    assert asm.SectionFlag.mnemonic == "none" and "mnemonic" not in asm.SectionFlag.__dict__
    assert Abi.header_instructions == ["caps 1 %PCD", "caps 2 %PDL", "caps 4 %PAL"]
    assert (Abi.comment_tag, Abi.section_tag) == ("#", ".")
    assert issubclass(AsmSyntaxError, SyntaxError)


def test_duplicate_definition_is_refused_and_leaves_the_registry_alone():
    with pytest.raises(RuntimeError) as e:
        class Again(NopAbi):  # noqa: F841
            mnemonic = "NOP"
    assert str(e.value) == "重复定义的abi: nop"
    try:
        class Fresh(NopAbi):
            pass
        assert Abi.abi_map["fresh"] is Fresh and Fresh.mnemonic == "nop"
        with pytest.raises(RuntimeError, match="重复定义的abi: fresh"):
            class FRESH(NopAbi):  # noqa: F841
                pass
        assert Abi.abi_map["fresh"] is Fresh
    finally:
        Abi.abi_map.pop("fresh", None)
    assert Abi.abi_map["nop"] is NopAbi


def test_empty_program_is_the_three_header_words():
    assert both("") == HEADER
    assert HEADER == words("00 00 00 00 01 00 09 80", "00 00 00 00 02 00 0A 80", "00 00 00 00 04 00 0B 80")
    assert Abi.add_header("nop") == "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\nnop"


def test_worked_example_table_and_words():
    prog = "# loop\n.Top\nnop\nwtg\njali .top\njali $1\nstop"
    out = both(prog)
    assert len(out) == 64
    assert out[24:] == words("00" * 8, "00 00 00 00 00 00 00 30", "00 00 00 00 03 00 00 20",
                             "00 00 00 00 04 00 00 20", "00 00 00 00 00 00 00 FF")
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".top": 3, "$4": 4, "$5": 5, "$6": 6,
                                     "$7": 7}
    assert list(Abi.jump_symbol)[:5] == ["$0", "$1", "$2", "$3", ".top"]
    assert both(prog.replace("jali $1", "jali $1 %x")) == out
    assert both(prog.replace("jali $1", "jali .nowhere")) == (
        "AsmSyntaxError", "in line 8: jali .nowhere \nabi addr .nowhere con`t be format")


@pytest.mark.parametrize("program, expected", [
    ("nop\r\nstop\r\n", words("00" * 8, "00 00 00 00 00 00 00 FF")),
    ("no\rp", words("00" * 8)),
    ("   \n , ,, \n", b""),
    ("NOP\nNop\nnop", words("00" * 8) * 3),
    ("add %A1,  %A2 ,%A3", words("00 00 00 00 01 AA 23 09")),
    ("add %A1 %A2 %A3 # sum, of two", words("00 00 00 00 01 AA 23 09")),
    ("nop # x\n# only a comment\n#", words("00" * 8)),
    ("nop\n.end", words("00" * 8)),
])
def test_line_syntax(program, expected):
    assert body(program) == expected


@pytest.mark.parametrize("program, message", [
    ("\t", "in line 3: \t \n\t con`t be found"),
    ("nop\tstop", "in line 3: nop\tstop \nnop\tstop con`t be found"),
    ("nop\n  Nopx  1,2", "in line 4:   Nopx  1,2 \nNopx con`t be found"),
    ("jail 5", "in line 3: jail 5 \njail con`t be found"),
    ("bneqi %A0 1 $0", "in line 3: bneqi %A0 1 $0 \nbneqi con`t be found"),
    ("nop\r\nfoo\r", "in line 4: foo \nfoo con`t be found"),
])
def test_unregistered_mnemonic(program, message):
    assert body(program) == ("AsmSyntaxError", message)


def test_tab_joins_two_operands_into_one():
    assert body("add %A1 %A2\t%A3") == ("AsmSyntaxError", "in line 3: add %A1, %A2\t%A3 \nadd [target], [src_a], [src_b]")


def test_labels_redefinition_forward_reference_and_case():
    prog = "jali .Loop\n.loop\nnop\n.LOOP\nwtg\njali .loop\n.last"
    out = body(prog)
    assert out[:8] == words("00 00 00 00 05 00 00 20")  # the later definition, word 5
    assert out[-8:] == words("00 00 00 00 05 00 00 20")
    assert body("jali .end\nnop\n.end") == words("00 00 00 00 05 00 00 20", "00" * 8)


def test_index_targets_in_one_word_programs():
    assert body("jali $0") == words("00 00 00 00 03 00 00 20")
    prog = "nop\n" * 5 + "jali $5"
    assert body(prog)[-8:] == words("00 00 00 00 08 00 00 20")
    for bad in ("12", "$05", "$-1", "$+1", "$", "$99"):
        assert body(f"nop\njali {bad}") == (
            "AsmSyntaxError", f"in line 4: jali {bad} \nabi addr {bad} con`t be format")


@pytest.mark.parametrize("target, result", [
    ("$0", 3), ("$1", "inside"), ("$2", 5), ("$3", 6), ("$4", 7), ("$5", "inside"), ("$6", "inside"),
    ("$7", 10), ("$8", 11), ("$9", "beyond the end"),
])
def test_index_targets_after_longer_statements(target, result):
    # words: plyi 3-4, stop 5, jali 6, jr 7-9 ... "$n" names the caller's word n
    prog = f"plyi 0 0 2 1 0 0 0\nstop\njali {target}\njr %A0\nnop"
    out = body(prog)
    if isinstance(result, int):
        assert out[24:32] == words(f"00 00 00 00 {result:02x} 00 00 20")
    else:
        assert out == ("AsmSyntaxError", f"in line 5: jali {target} \nabi addr {target} con`t be format")


def test_index_targets_name_words_inside_three_word_statements_never():
    prog = "jr %A0\nnop\njali $1\njali $2\njali $3\njali $4\njali $5\njali $6"
    assert body(prog.split("\njali $1")[0] + "\njali $3\njali $4\njali $5\njali $6")[32:] == words(
        "00 00 00 00 06 00 00 20", "00 00 00 00 07 00 00 20", "00 00 00 00 08 00 00 20", "00 00 00 00 09 00 00 20")
    for n in (1, 2):
        assert body(f"jr %A0\nnop\njali ${n}") == (
            "AsmSyntaxError", f"in line 5: jali ${n} \nabi addr ${n} con`t be format")


def test_table_starts_empty_at_every_compile():
    assert isinstance(body(".far\nnop\njali .far"), bytes)
    assert body("jali .far") == ("AsmSyntaxError", "in line 3: jali .far \nabi addr .far con`t be format")
    assert ".far" not in Abi.jump_symbol and dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3}


def test_failed_compile_keeps_the_entries_it_wrote():
    with pytest.raises(AsmSyntaxError):
        Abi.compile("nop\n.x\nbogus\nnop")
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".x": 4}


def test_read_errors_come_before_any_packing_error():
    prog = "movi %A0 0x100000000\nmovi %A0\nbogus"
    assert body(prog) == ("AsmSyntaxError", "in line 4: movi %A0 \nmovi [target], [src]")
    assert body("movi %A0 0x100000000\nply") == ("RuntimeError", "No active exception to reraise")
    assert body("movi %A0 0x100000000\nbogus\nply") == ("AsmSyntaxError", "in line 4: bogus \nbogus con`t be found")


def test_packing_errors_come_in_statement_order():
    prog = "nop\njali .missing\nmovi %A0 0x100000000\nlw %Z &1"
    assert body(prog) == ("AsmSyntaxError", "in line 4: jali .missing \nabi addr .missing con`t be format")
    prog = "movi %A0 0x100000000\njali .missing"
    assert body(prog)[1].startswith("in line 3: movi %A0, 0x100000000 'i' format requires")


def test_parse_objects():
    o = Abi.parse("Fmai 0x80001,5  6 extra", 7)
    assert type(o) is asm.FmaiAbi and o.line_num == 7
    assert o.abi_param == ("0x80001", "5", "6", "extra")
    assert (o.dds_id, o.freq, o.phase) == ("0x80001", "5", "6")
    assert o.reg_symbol["%WA"] == 15 and o.event_symbol["!EVTG"] == 4
    assert o.reg_symbol is not Abi.parse("nop").reg_symbol
    assert len(o) == 2 and len(bytes(o)) == 16 and list(o) == o.raw == [5, 8, 0, 0x42, 6, 1, 0, 0xC0]
    c = Abi.parse("  # note")
    assert type(c) is asm.CommentFlag and c.line_num == -1 and c.abi_param == () and bytes(c) == b""
    s = Abi.parse(".Top extra", 4)
    assert type(s) is asm.SectionFlag and s.flag == ".Top" and s.line_num == -1 and len(s) == 0
    assert Abi.parse("nop").line_num == 0
    b = BaseAbi("x", 1)
    assert (b.line_num, b.abi_param, len(b), bytes(b), b.raw) == (-1, ("x", 1), 0, b"", [])
    with pytest.raises(AsmSyntaxError, match="in line 9: nopx \nnopx con`t be found"):
        Abi.parse("nopx", 9)
    assert outcome(Abi.add_header, 5)[0] == "TypeError"
    assert outcome(Abi.compile, 5)[0] == "TypeError"


def test_registered_marker_keys_behave_like_their_lines():
    assert body("commentflag 1 2\nsectionflag .X\nnone 7\njali .x") == words("00 00 00 00 03 00 00 20")
    assert dict(Abi.jump_symbol)["$4"] == 3
    assert body("sectionflag") == ("AsmSyntaxError", "in line 3: none  \nnone [flag]")


@pytest.mark.parametrize("line, stored", [
    ("fmsi 1 2 3", [("freq", "2"), ("phase", "3"), ("dds_id", "1")]),
    ("gtsi 1 2 3 4 5", [("ch_choose", "1"), ("num", "2"), ("period", "3"), ("delay", "4"), ("trig_width", "5")]),
    ("lodiddr 1 2 3 4 5", [("addr", "1"), ("last_page", "2"), ("times", "3"), ("fifo", "4"), ("delay", "0"),
                           ("mode", "0b0"), ("is_load", "0b1"), ("has_load", "0"), ("trig_source", "0")]),
    ("blt %a %b %c", [("a", "%a"), ("b", "%b"), ("c", "%c")]),
    ("mov %a0 %wa", [("target", "%A0"), ("src", "%WA")]),
])
def test_hooks_store_their_fields_in_order(line, stored):
    fields = vars(Abi.parse(line, 3))
    assert list(fields)[:4] == ["reg_symbol", "event_symbol", "abi_param", "line_num"]
    assert list(fields.items())[4:] == stored
