"""The compiler's operand check of one assembly line held against Abi.compile: a line the check
passes is assembled, an operand it names is one the assembler refuses as out of its field (or one
whose bits the instruction would cut), or one the assembler cannot read at all (a word where a
number goes, a register, an event or a jump target it does not know, a missing operand); a line it
leaves undecided (a float text) is refused by the assembler for another reason. Operand texts at the
edges of their fields: float amplitudes, halves, negative zero, huge values, values that round past
the field."""
import pytest

from velmora import _testhooks as hooks
from velmora.compiler.assembler import Abi

from asm_helpers import outcome

RANGE_FAULTS = ("format requires", "channel mask must be")


def amp(text):
    return f"plyi 0 0 2 {text} 0 0 0"


CASES = [
    # plays: the amplitude code is an integer of 0 to 65535; float texts are no operand the assembler reads (the
    # amplitude optimiser rounds them before): left undecided
    (amp("16383"), "fits"),
    (amp("65535"), "fits"),
    (amp("+65535"), "fits"),
    (amp("0xffff"), "fits"),
    (amp("0x_ffff"), "fits"),
    (amp("1_0"), "fits"),
    (amp("-0"), "fits"),
    (amp("16383.5"), "unknown"),
    (amp("0.5"), "unknown"),
    (amp("-0.0"), "unknown"),
    (amp("65535.0"), "unknown"),
    (amp("65535.5"), "unknown"),
    (amp("65536.0"), "unknown"),
    (amp("1e5"), "unknown"),
    (amp("nan"), "unknown"),
    (amp("inf"), "unknown"),
    (amp("65536"), ("amp", 3, "65536", 0, 65535)),
    (amp("0x10000"), ("amp", 3, "0x10000", 0, 65535)),
    (amp("-1"), ("amp", 3, "-1", 0, 65535)),
    (amp("9223372036854775807"), ("amp", 3, "9223372036854775807", 0, 65535)),
    (amp("9223372036854775808"), ("amp", 3, "9223372036854775808", 0, 65535)),
    (amp("99999999999999999999"), ("amp", 3, "99999999999999999999", 0, 65535)),
    (amp("-99999999999999999999"), ("amp", 3, "-99999999999999999999", 0, 65535)),
    # the other operands of a play: a float beside a value out of range leaves the line undecided
    ("plyi 0 0 65535 0 0 0 0", "fits"),
    ("plyi 0 0 65536 0 0 0 0", ("length", 2, "65536", 0, 65535)),
    ("plyi 0 0 2 0 0 4294967295 0", "fits"),
    ("plyi 0 0 2 0 0 4294967295.5 0", "unknown"),
    ("plyi 0 0 2 0 0 -1 0", ("freq", 5, "-1", 0, 4294967295)),
    ("plyi 0 0 2 0 0 0 65535", "fits"),
    ("plyi 0 0 2 0 0 0 65536", ("phase", 6, "65536", 0, 65535)),
    ("plyi 0 0 2 0 0 0 -1", ("phase", 6, "-1", 0, 65535)),
    ("plyi 0 0 2 65536 0 0 0.5", "unknown"),
    ("plyic 0 0 2 16383.5 0 0 0", "unknown"),
    ("plyic 0 0 2 65536 0 0 0", ("amp", 3, "65536", 0, 65535)),
    # waits: never negative, a 32-bit field
    ("witi 0", "fits"),
    ("witi 2147483647", "fits"),
    ("witi 2147483648", ("num", 0, "2147483648", 0, 2147483647)),
    ("witi -1", ("num", 0, "-1", 0, 2147483647)),
    ("witi -0", "fits"),
    ("witi 18.5", "unknown"),
    ("witi 1e3", "unknown"),
    # captures, channel masks, frequencies
    ("capi 255 1 1 1 15", "fits"),
    ("capi 256 1 1 1 0", ("chnl", 0, "256", 0, 255)),
    ("capi 255 1 1 1 16", ("mode", 4, "16", 0, 15)),
    ("capi 255 1.5 1 1 0", "unknown"),
    ("gtg 255", "fits"),
    ("gtg 256", ("ch_choose", 0, "256", 0, 255)),
    ("gtg 255.0", "unknown"),
    ("fmsi 0 4294967295 0", "fits"),
    ("fmsi 0 4294967296 0", ("freq", 1, "4294967296", 0, 4294967295)),
    ("fmsi 0 -0.0 0", "unknown"),
    ("fmsi 0 0 -0", "fits"),
    # binary, octal and hex operands past 64 bits are named as decimal ones are (a frame mask of frame 64)
    ("fmai 0b" + "1" * 32 + " 0 0", "fits"),
    ("fmai 0b1" + "0" * 32 + " 0 0", ("dds_id", 0, "0b1" + "0" * 32, 0, 4294967295)),
    ("fmai 0b1" + "0" * 64 + " 0 0", ("dds_id", 0, "0b1" + "0" * 64, 0, 4294967295)),
    ("witi 0x1" + "0" * 16, ("num", 0, "0x1" + "0" * 16, 0, 2147483647)),
    ("witi 0o1" + "0" * 30, ("num", 0, "0o1" + "0" * 30, 0, 2147483647)),
    ("witi 0b1_" + "0" * 70, ("num", 0, "0b1_" + "0" * 70, 0, 2147483647)),
    # registers, events, jump targets and operand counts: texts the assembler cannot read
    ("nsw %A7", "fits"),
    ("nsw %A8", ("register", "src", 0, "%A8", 0, 7)),
    ("nsw %Ax", ("register", "src", 0, "%Ax", 0, 7)),
    ("nsw %A-1", ("register", "src", 0, "%A-1", 0, 7)),
    ("nsw %a1", ("register", "src", 0, "%a1", 0, 7)),
    ("nsw %A\u0663", ("register", "src", 0, "%A\u0663", 0, 7)),
    ("nsw %A1 5", "fits"),
    ("nsw", ("count", "src", 0, "", 1, 1)),
    ("movi %a7 5", "fits"),
    ("movi %A8 5", ("register", "target", 0, "%A8", 0, 7)),
    ("movi %A0 x", ("number", "src", 1, "x", -2147483648, 2147483647)),
    ("movi %A0", ("count", "src", 1, "", 2, 2)),
    ("movi %A0 True", ("number", "src", 1, "True", -2147483648, 2147483647)),
    ("movi %A0 1.5", "unknown"),
    ("nsw %A9 5", ("register", "src", 0, "%A9", 0, 7)),
    ("plyi fmsi 0b1 5 0 0 0 2 0 5 0", "unknown"),
    ("ctrd %A9 3", ("register", "reg", 0, "%A9", 0, 7)),
    ("elw %A0", "fits"),
    ("eclr !EVTG|!PLED|!DRED", "fits"),
    ("eclr !E16", ("event", "mask", 0, "!E16", 0, 0)),
    ("eclr !E0|", ("event", "mask", 0, "!E0|", 0, 0)),
    ("eclr E0", ("event", "mask", 0, "E0", 0, 0)),
    ("beqi %A0 !EVTG $3", "fits"),
    ("beqi %A0 !EVTG x", ("target", "addr", 2, "x", 0, 0)),
    ("beqi %A0 !NOPE $3", ("event", "imm", 1, "!NOPE", 0, 0)),
    ("beqi %A9 !EVTG $3", ("register", "reg_a", 0, "%A9", 0, 7)),
    ("jali None", ("target", "addr", 0, "None", 0, 0)),
    ("lopi 3 7", ("target", "addr", 1, "7", 0, 0)),
]


@pytest.fixture(params=[True, False], ids=["direct", "general"])
def packing(request):
    before = hooks.direct_packing()
    hooks.set_direct_packing(request.param)
    yield request.param
    hooks.set_direct_packing(before)


@pytest.mark.parametrize("line, expected", CASES, ids=[c[0] for c in CASES])
def test_the_check_agrees_with_the_assembler(packing, line, expected):
    found = hooks.operand_fit(line)
    assert found == expected
    compiled = outcome(Abi.compile, line)
    if found == "fits":
        assert isinstance(compiled, bytes), compiled
    elif found == "unknown":
        assert not isinstance(compiled, bytes) and not any(f in compiled[1] for f in RANGE_FAULTS), compiled
    elif len(found) == 6:
        # a text the assembler cannot read, or a missing operand: refused, and not as a value out of its field
        assert not isinstance(compiled, bytes) and not any(f in compiled[1] for f in RANGE_FAULTS), compiled
    else:
        # refused by the assembler as out of its field, or cut to the bits the instruction keeps
        cut = (line.split()[0], found[0]) in {("witi", "num"), ("plyi", "phase"), ("capi", "mode"),
                                                ("fmai", "dds_id")}
        assert cut or any(f in compiled[1] for f in RANGE_FAULTS), compiled


class Text(str):
    """A str subclass: the hook reads its characters, never its methods."""

    def split(self, *args):  # pragma: no cover - must not be called
        raise AssertionError("called")


@pytest.mark.parametrize("line, expected", [(None, TypeError), (b"witi 1", TypeError), (3, TypeError),
                                            (Text("witi -1"), ("num", 0, "-1", 0, 2147483647))])
def test_the_check_hook_takes_a_str(line, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            hooks.operand_fit(line)
    else:
        assert hooks.operand_fit(line) == expected
