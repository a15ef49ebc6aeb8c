"""The text of the package's own instruction classes is made in C++ for plain
int/float operands and through the interpreter for anything else; a Python
subclass always takes the interpreter's way. Both must give the same text and
the same errors, equal to the reference written here with the interpreter's
own str/hex/round."""
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from velmora.orvix import _ir


class Kernel:
    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


class LoudInt(int):
    def __str__(self):
        return "loud"


class LoudFloat(float):
    def __str__(self):
        return "f!"


class BadStr:
    def __str__(self):
        raise RuntimeError("no text")


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v

    def __repr__(self):  # a stable test id, no memory address
        return f"Index({self.v})"


def subclass(cls):
    return type("Sub" + cls.__name__, (cls,), {})


def outcome(fn):
    """Text, or the type and message of the error."""
    try:
        return fn()
    except Exception as e:  # noqa: BLE001 - compared, not swallowed
        return (type(e), str(e))


def both_paths(make):
    """Outcome of str() for the exact class and for a Python subclass."""
    return outcome(lambda: str(make(False))), outcome(lambda: str(make(True)))


# operands printed with str(); the second element is what str gives
STR_VALUES = [0, 5, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 63, 10 ** 30, -10 ** 30, True, False,
              1.5, 2.0, -0.0, 1e16, 1e-5, 5e-324, math.inf, -math.inf, math.nan, 1e300,
              "", "x", "%A1", None, np.int64(7), np.int32(-3), np.uint64(2 ** 64 - 1), np.float64(2.5),
              np.float32(0.1), Decimal("1.10"), Fraction(1, 3), LoudInt(5), LoudFloat(1.0), [1, 2], BadStr()]


def ref_str(v):
    return outcome(lambda: str(v))


STR_CASES = [
    (lambda cls, v: cls(0, v), _ir.IRMov, lambda v: "movi %A0 " + str(v)),
    (lambda cls, v: cls(v, 1), _ir.IRMov, lambda v: "movi %A" + str(v) + " 1"),
    (lambda cls, v: cls(v), _ir.IRNsw, lambda v: "nsw %A" + str(v)),
    (lambda cls, v: cls(v), _ir.IRJmov, lambda v: "jmov %A" + str(v)),
    (lambda cls, v: cls(v), _ir.IRMov2Debug, lambda v: "ctsto " + str(v)),
    (lambda cls, v: cls(v), _ir.IRLoadEvent, lambda v: "elw %A" + str(v)),
    (lambda cls, v: cls(v), _ir.IRClearEvent, lambda v: "eclr " + str(v)),
    (lambda cls, v: cls(v), _ir.IRCtrdprotocol, lambda v: "ctrd %A" + str(v) + " 1"),
    (lambda cls, v: cls(v), _ir.IRCrCheck, lambda v: "ctrd %A" + str(v) + " 2"),
    (lambda cls, v: cls(v), _ir.IRCtrd8ch, lambda v: "ctrd %A" + str(v) + " 3"),
    (lambda cls, v: cls(v, "CH2"), _ir.IRCtrd, lambda v: "ctrd %A" + str(v) + " 1"),
    (lambda cls, v: cls(v, _ir.IRPlaceholder()), _ir.IRNativeLoop, lambda v: "lopi " + str(v) + " $0"),
    (lambda cls, v: cls(v, "!E", None), _ir.IRJumpEvent, lambda v: "beqi %A" + str(v) + " !E $0"),
    (lambda cls, v: cls(0, v, None), _ir.IRJumpEvent, lambda v: "beqi %A0 " + str(v) + " $0"),
    (lambda cls, v: cls(v, 1, 2), _ir.IRJumpConditional, lambda v: "beqi %A" + str(v) + " 0xae020001 $None"),
]


def _set_idx(cls, v):
    ir = cls(0)
    ir.set_idx(v)
    return ir


STR_CASES.append((_set_idx, _ir.IRNlw, lambda v: "nlw %A" + str(v)))


@pytest.mark.parametrize("make, cls, ref", STR_CASES, ids=[c[1].__name__ for c in STR_CASES])
@pytest.mark.parametrize("value", STR_VALUES, ids=lambda v: type(v).__name__)
def test_str_operands(make, cls, ref, value):
    fast, slow = both_paths(lambda sub: make(subclass(cls) if sub else cls, value))
    assert fast == slow == outcome(lambda: ref(value))


@pytest.mark.parametrize("value", STR_VALUES, ids=lambda v: type(v).__name__)
def test_looked_up_index_operands(value):
    """Indices come from the maps as they are stored there."""
    def jump(sub):
        k = Kernel()
        p = _ir.IRPlaceholder()
        k.instr_target_map[p.tag] = value
        cls = _ir.IRJumpImmNormal
        return (subclass(cls) if sub else cls)(p, kernel=k)

    def inside(sub):
        cls = _ir.IRJumpInside
        ir = (subclass(cls) if sub else cls)()
        ir.index_map[ir.tag] = value
        return ir

    assert both_paths(jump) == (outcome(lambda: "jali $" + str(value)),) * 2
    assert both_paths(inside) == (outcome(lambda: "jali $" + str(value)),) * 2


HEX_VALUES = [0, 1, 10, 255, 256, 511, 65535, 65536, 2 ** 32, 2 ** 63, 2 ** 64 - 1, 2 ** 64, 2 ** 100,
              True, False, np.int64(12), np.uint8(200), np.uint64(2 ** 64 - 1), LoudInt(77), Index(300),
              -1, -(2 ** 64), np.int8(-1), Index(-2),
              1.0, 0.0, "5", None, Decimal(1), np.float64(3), Fraction(4, 1)]


def ref_operand(prefix, chnl, result):
    def digits(v, n):
        if not isinstance(v, float) and hasattr(v, "__index__") and v.__index__() < 0:
            raise ValueError("negative")
        return hex(v)[2:].zfill(n)

    return prefix + digits(chnl, 2) + digits(result, 4)


@pytest.mark.parametrize("cls, mnemonic, prefix", [
    (_ir.IRJumpConditional, "beqi", "0xae"), (_ir.IRJumpConditionalNeq, "bnqi", "0x")])
@pytest.mark.parametrize("value", HEX_VALUES, ids=lambda v: type(v).__name__)
def test_branch_hex_operands(cls, mnemonic, prefix, value):
    for chnl, result in ((value, 1), (3, value)):
        fast, slow = both_paths(lambda sub: (subclass(cls) if sub else cls)(2, result, chnl))
        ref = outcome(lambda: "%s %%A2 %s $%s" % (mnemonic, ref_operand(prefix, chnl, result),
                                                   "None" if mnemonic == "beqi" else 0))
        if isinstance(ref, tuple) and ref[0] is ValueError:
            assert fast[0] is slow[0] is ValueError and fast == slow
        else:
            assert fast == slow == ref


FREQS = [0.0, -0.0, 1e8, -1e8, 5e7, 0.9313225746154785, 2.7939677238464355, 5.587935447692871, 4e9, 2.5e8,
         1e300, -1e300, 1.7976931348623157e308, 5e-324, math.inf, -math.inf, math.nan, 123456.789,
         math.pi, -math.pi / 2, 2 * math.pi, 1.0, 10 ** 6, np.float32(0.1), Decimal("1e8"), Fraction(1, 3)]

FRAMES = [[], [0], [0, 2], [1, 1], [31], [32], [63, 64], [4095], [4096], [10000], [True], [np.int64(3)],
          [LoudInt(2)], [Index(5)], [1.0], [None], [-1], [np.int64(-1)], ["1"]]


def ref_frame_add(frames, freq, phase):
    mask = 0
    for f in frames:
        mask |= 1 << f
    fw = round(float(freq) / 2.5e8 * 4294967296 / 32)
    pw = round(float(phase) / (2 * np.pi) * 4294967296 / 32)
    return "Fmai 0b" + format(mask, "032b") + " " + str(fw) + " " + str(pw)


@pytest.mark.parametrize("value", FREQS, ids=lambda v: type(v).__name__)
def test_frame_add_words(value):
    for freq, phase in ((value, 0.0), (0.0, value)):
        fast, slow = both_paths(
            lambda sub: (subclass(_ir.IRFrameAdd) if sub else _ir.IRFrameAdd)([0], freq, phase))
        assert fast == slow == outcome(lambda: ref_frame_add([0], freq, phase))


@pytest.mark.parametrize("frames", FRAMES, ids=repr)
def test_frame_add_masks(frames):
    fast, slow = both_paths(
        lambda sub: (subclass(_ir.IRFrameAdd) if sub else _ir.IRFrameAdd)(frames, 1e8, 1.0))
    ref = outcome(lambda: ref_frame_add(frames, 1e8, 1.0))
    assert fast == slow
    if isinstance(ref, tuple):  # the interpreter's class; the message names the frame number and its range
        assert fast[0] is ref[0] and fast[1].startswith("the frame number %r " % frames[-1])
    else:
        assert fast == ref


CHANNELS = ["CH1", "ch8", " c h 3 ", "CH1-CH8", "CH2-4", "CH01-CH03", "CH3-CH3", "CH5-CH3", "CH9", "CH01", "S1",
            "", "1-3", "-", "CH1-", "CHX-CH2", "CH1-CH2-CH3", "CH1\t", 3, None, ("CH1",), type("S", (str,), {})("CH1")]


@pytest.mark.parametrize("channel", CHANNELS, ids=repr)
def test_counter_paths(channel):
    ref_mask = outcome(lambda: _ir.IOChannelMapping.mask([channel]))
    for cls, mnemonic in ((_ir.IRStartCount, "cten"), (_ir.IRStopCount, "ctdis")):
        fast, slow = both_paths(lambda sub: (subclass(cls) if sub else cls)([channel, "CH2"]))
        ref = ref_mask if isinstance(ref_mask, tuple) else "%s 0x%02x" % (mnemonic, ref_mask | 2)
        assert fast == slow == ref

    def ref_ctrd():
        idx = _ir.IOChannelMapping.parse_channel(channel)
        if len(idx) != 1:
            raise ValueError('ctrd only supports one IO channel, got "%s"' % channel)
        return "ctrd %%A4 %d" % idx[0]

    fast, slow = both_paths(lambda sub: (subclass(_ir.IRCtrd) if sub else _ir.IRCtrd)(4, channel))
    assert fast == slow == outcome(ref_ctrd)


def test_subclass_overrides_are_honoured():
    class Mov(_ir.IRMov):
        @property
        def idx(self):
            return 42

        @idx.setter
        def idx(self, v):
            pass

    class Loop(_ir.IRNativeLoop):
        def _pack_cmd(self):
            return "loop " + super()._pack_cmd()

    assert str(Mov(1, 2)) == "movi %A42 2"
    assert str(Loop(3, None)) == "loop lopi 3 $0"
