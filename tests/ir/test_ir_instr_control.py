"""Control flow, register, event, counter and frame-update instructions of
the IR: classes, construction, timing, jump-target resolution and texts."""
import math

import numpy as np
import pytest

from velmora.orvix import _ir

IRJumpImmNormal = _ir.IRJumpImmNormal
IRJumpImmTiming = _ir.IRJumpImmTiming
IRNativeLoop = _ir.IRNativeLoop
IRPlaceholder = _ir.IRPlaceholder
IRTimingPlaceholder = _ir.IRTimingPlaceholder
IRJumpConditional = _ir.IRJumpConditional
IRJumpInside = _ir.IRJumpInside
IRJumpConditionalNeq = _ir.IRJumpConditionalNeq
IRMov = _ir.IRMov
IRNsw = _ir.IRNsw
IRNlw = _ir.IRNlw
IRJmov = _ir.IRJmov
IRMov2Debug = _ir.IRMov2Debug
IRLoadEvent = _ir.IRLoadEvent
IRClearEvent = _ir.IRClearEvent
IRJumpEvent = _ir.IRJumpEvent
IRStartCount = _ir.IRStartCount
IRStopCount = _ir.IRStopCount
IRCtrd = _ir.IRCtrd
IRCtrdprotocol = _ir.IRCtrdprotocol
IRCrCheck = _ir.IRCrCheck
IRCtrd8ch = _ir.IRCtrd8ch
IRFrameAdd = _ir.IRFrameAdd
IRFrameRst = _ir.IRFrameRst
SimIRType = _ir.SimulationIR.SimIRType


class Kernel:
    """The two attributes of a kernel that the IR reads."""

    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


@pytest.fixture
def kernel():
    return Kernel()


# ---------------------------------------------------------------- classes

MRO = [
    (IRJumpImmNormal, ("JumpImmIR", "FixIR", "SimulationIR")),
    (IRJumpImmTiming, ("JumpImmIR", "UnfixIR")),
    (IRNativeLoop, ("JumpImmIR", "OverlapIR", "SimulationIR")),
    (IRPlaceholder, ("OverlapIR", "FakeIR", "SimulationIR")),
    (IRTimingPlaceholder, ("UnfixIR", "FakeIR")),
    (IRJumpConditional, ("UnfixIR",)),
    (IRJumpInside, ("OverlapIR",)),
    (IRJumpConditionalNeq, ("UnfixIR",)),
    (IRMov, ("PreIR",)),
    (IRNsw, ("OverlapIR",)),
    (IRNlw, ("OverlapIR",)),
    (IRJmov, ("OverlapIR",)),
    (IRMov2Debug, ("OverlapIR",)),
    (IRLoadEvent, ("OverlapIR",)),
    (IRClearEvent, ("OverlapIR",)),
    (IRJumpEvent, ("JumpImmIR", "FixIR")),
    (IRStartCount, ("OverlapIR",)),
    (IRStopCount, ("OverlapIR",)),
    (IRCtrd, ("OverlapIR",)),
    (IRCtrdprotocol, ("OverlapIR",)),
    (IRCrCheck, ("OverlapIR",)),
    (IRCtrd8ch, ("OverlapIR",)),
    (IRFrameAdd, ("OverlapIR",)),
    (IRFrameRst, ("OverlapIR",)),
]


@pytest.mark.parametrize("cls, bases", MRO, ids=lambda v: getattr(v, "__name__", ""))
def test_mro(cls, bases):
    expected = (cls,) + tuple(getattr(_ir, b) for b in bases) + _ir.IRBase.__mro__
    assert cls.__mro__ == expected
    assert cls.__module__ == _ir.__name__


def test_exported_names():
    exported = set(_ir.__all__)
    for cls, _ in MRO:
        assert (cls.__name__ in exported) == (cls not in (IRJumpConditional, IRJumpInside))


# ------------------------------------------------------------ construction

def _p():
    return IRPlaceholder()


# factory of a typical object of every class
MAKERS = {
    IRJumpImmNormal: lambda **kw: IRJumpImmNormal(_p(), **kw),
    IRJumpImmTiming: lambda **kw: IRJumpImmTiming(_p(), **kw),
    IRNativeLoop: lambda **kw: IRNativeLoop(2, _p(), **kw),
    IRPlaceholder: lambda **kw: IRPlaceholder(**kw),
    IRTimingPlaceholder: lambda **kw: IRTimingPlaceholder(**kw),
    IRJumpConditional: lambda **kw: IRJumpConditional(0, 1, 0, **kw),
    IRJumpInside: lambda **kw: IRJumpInside(**kw),
    IRJumpConditionalNeq: lambda **kw: IRJumpConditionalNeq(0, 1, 0, **kw),
    IRMov: lambda **kw: IRMov(0, 5, **kw),
    IRNsw: lambda **kw: IRNsw(2, **kw),
    IRNlw: lambda **kw: IRNlw(0, **kw),
    IRJmov: lambda **kw: IRJmov(1, **kw),
    IRMov2Debug: lambda **kw: IRMov2Debug(0, **kw),
    IRLoadEvent: lambda **kw: IRLoadEvent(0, **kw),
    IRClearEvent: lambda **kw: IRClearEvent("!PLED|!DRED", **kw),
    IRJumpEvent: lambda **kw: IRJumpEvent(0, "!EVTG", _p(), **kw),
    IRStartCount: lambda **kw: IRStartCount("CH1", **kw),
    IRStopCount: lambda **kw: IRStopCount("CH1", **kw),
    IRCtrd: lambda **kw: IRCtrd(2, **kw),
    IRCtrdprotocol: lambda **kw: IRCtrdprotocol(0, **kw),
    IRCrCheck: lambda **kw: IRCrCheck(0, **kw),
    IRCtrd8ch: lambda **kw: IRCtrd8ch(0, **kw),
    IRFrameAdd: lambda **kw: IRFrameAdd([0], 0.0, 0.0, **kw),
    IRFrameRst: lambda **kw: IRFrameRst(**kw),
}

# overhead, wait_time, duration (None: not a SimulationIR)
TIMING = [
    (IRJumpImmNormal, 1, 5, 0),
    (IRJumpImmTiming, 4, 10, None),
    (IRNativeLoop, 1, 8, 0),
    (IRPlaceholder, 0, 4, 0),
    (IRTimingPlaceholder, 0, 6, None),
    (IRJumpConditional, 1, 6, None),
    (IRJumpInside, 1, 1, None),
    (IRJumpConditionalNeq, 5, 6, None),
    (IRMov, 1, 1, None),
    (IRNsw, 1, 2, None),
    (IRNlw, 1, 3, None),
    (IRJmov, 1, 3, None),
    (IRMov2Debug, 1, 3, None),
    (IRLoadEvent, 1, 1, None),
    (IRClearEvent, 1, 1, None),
    (IRJumpEvent, 1, 5, None),
    (IRStartCount, 1, 3, None),
    (IRStopCount, 1, 3, None),
    (IRCtrd, 1, 3, None),
    (IRCtrdprotocol, 1, 3, None),
    (IRCrCheck, 1, 3, None),
    (IRCtrd8ch, 1, 3, None),
    (IRFrameAdd, 2, 7, None),
    (IRFrameRst, 1, 8, None),
]


@pytest.mark.parametrize("cls, overhead, wait_time, duration", TIMING, ids=lambda v: getattr(v, "__name__", ""))
def test_timing_is_constant_and_read_only(cls, overhead, wait_time, duration):
    ir = MAKERS[cls]()
    assert (ir.overhead, ir.wait_time) == (overhead, wait_time)
    assert type(ir.overhead) is int and type(ir.wait_time) is int
    for name in ("overhead", "wait_time"):
        with pytest.raises(AttributeError):
            setattr(ir, name, 9)
    assert (ir.overhead, ir.wait_time) == (overhead, wait_time)
    if duration is None:
        assert not isinstance(ir, _ir.SimulationIR)
        assert not hasattr(ir, "duration") and not hasattr(ir, "sim_ir_type")
    else:
        assert ir.duration == duration and type(ir.duration) is int
        with pytest.raises(AttributeError):
            ir.duration = 3
        data = ir.sim_data()
        assert isinstance(data, np.ndarray) and data.shape == (0,) and data.dtype == np.float64
        assert ir.sim_data(1, x=2).shape == (0,)


@pytest.mark.parametrize("cls", [c for c, *_ in TIMING], ids=lambda c: c.__name__)
def test_base_fields_and_keywords(cls):
    k = Kernel()
    ir = MAKERS[cls](kernel=k, line=7, anything="x")
    assert ir.kernel is k
    assert ir.line == 0 and ir.real_wait_time == 0 and ir.index_map == {}
    assert len(ir.tag) == 10 and set(ir.tag) <= set("0123456789abcdef")
    plain = MAKERS[cls]()
    assert plain.kernel is None and plain.index_map is not ir.index_map
    assert plain.tag != ir.tag


@pytest.mark.parametrize("cls", [IRPlaceholder, IRTimingPlaceholder, IRJumpInside, IRFrameRst])
def test_classes_without_parameters_refuse_positionals(cls):
    with pytest.raises(TypeError):
        cls(1)
    assert str(cls(kernel=None, foo=1)) in (" ", "jali $None", "drst")


@pytest.mark.parametrize("call", [
    lambda: IRJumpImmNormal(),
    lambda: IRJumpImmNormal(1, 2),
    lambda: IRNativeLoop(2),
    lambda: IRJumpConditional(0, 1),
    lambda: IRJumpConditional(0, 1, 0, 0, 5),
    lambda: IRMov(0),
    lambda: IRMov(0, 1, 2),
    lambda: IRNsw(),
    lambda: IRNlw(),
    lambda: IRJmov(1, 2),
    lambda: IRMov2Debug(),
    lambda: IRLoadEvent(),
    lambda: IRClearEvent(),
    lambda: IRJumpEvent(0, "!EVTG"),
    lambda: IRStartCount(),
    lambda: IRStopCount("CH1", "CH2"),
    lambda: IRCtrd(),
    lambda: IRCtrd(0, "CH1", "CH2"),
    lambda: IRCtrdprotocol(),
    lambda: IRCrCheck(1, 2),
    lambda: IRCtrd8ch(),
    lambda: IRFrameAdd([0], 0.0),
])
def test_wrong_argument_count(call):
    with pytest.raises(TypeError):
        call()


def test_arguments_by_name(kernel):
    p = _p()
    assert IRJumpImmNormal(target=p, kernel=kernel).target is p
    loop = IRNativeLoop(count=3, target=p)
    assert (loop.count, loop.target) == (3, p)
    jc = IRJumpConditional(register_idx=1, judge_result=2, feedback_chnl=3, jumpaddr=4, kernel=kernel)
    assert (jc.idx, jc.result, jc.feedback_chnl, jc.jumpaddr, jc.kernel) == (1, 2, 3, 4, kernel)
    mov = IRMov(register_idx=1, value=7, kernel=kernel)
    assert (mov.idx, mov.reg_value, mov.kernel) == (1, 7, kernel)
    assert IRNsw(register_idx=3).idx == 3
    nlw = IRNlw(feedback_rd_chnl=6)
    assert (nlw.idx, nlw.feedback_rd_chnl) == (0, 6)
    assert IRJmov(register_idx=4).idx == 4
    assert IRMov2Debug(register_idx=5).idx == 5
    assert IRLoadEvent(reg=2).reg_idx == 2
    assert IRClearEvent(event_str="!A").event_str == "!A"
    je = IRJumpEvent(register_idx=1, event_str="!B", target=p, jumpaddr=9)
    assert (je.idx, je.event_str, je.target, je.jumpaddr, je.cmd_idx) == (1, "!B", p, 9, 0)
    ctrd = IRCtrd(reg_nember=3, channel="ch2")
    assert (ctrd.reg, ctrd.channel) == (3, "ch2")
    assert IRCtrd(1).channel == "CH1"
    assert IRCtrdprotocol(register_idx=1).idx == 1
    assert IRCrCheck(register_idx=2).idx == 2
    assert IRCtrd8ch(register_idx=3).idx == 3
    fa = IRFrameAdd(frames=[1], frequency=1, phase=2)
    assert (fa.frames, fa.frequency, fa.phase) == ([1], 1.0, 2.0)


def test_fields_are_stored_unconverted():
    value = [1, 2]
    mov = IRMov(1.5, value)
    assert mov.idx == 1.5 and mov.reg_value is value
    jc = IRJumpConditional("r", 1.0, None)
    assert (jc.idx, jc.result, jc.feedback_chnl, jc.jumpaddr, jc.irhead) == ("r", 1.0, None, 0, 1)
    neq = IRJumpConditionalNeq(0, 1, 2, jumpaddr=3)
    assert (neq.intra_enable, neq.placeholder, neq.jumpaddr, neq.irhead, neq.ir_sub) == (False, 0, 3, 1, [])
    assert IRJumpInside().jumpaddr == 0
    loop = IRNativeLoop("many", None)
    assert loop.count == "many" and loop.target is None and loop.cmd_idx == 0


# ----------------------------------------------------- immediate jumps, labels

def test_jump_without_kernel_prints_zero_whatever_its_target():
    for target in (_p(), None, 42):
        j = IRJumpImmNormal(target)
        assert str(j) == "jali $0" and j.cmd_idx == 0
    assert str(IRNativeLoop(5, None)) == "lopi 5 $0"
    assert str(IRJumpEvent(0, "!PLED", None)) == "beqi %A0 !PLED $0"


@pytest.mark.parametrize("make, fmt", [
    (lambda p, k: IRJumpImmNormal(p, kernel=k), "jali ${}"),
    (lambda p, k: IRJumpImmTiming(p, kernel=k), "jali ${}"),
    (lambda p, k: IRNativeLoop(2, p, kernel=k), "lopi 2 ${}"),
    (lambda p, k: IRJumpEvent(0, "!PLED", p, jumpaddr=99, kernel=k), "beqi %A0 !PLED ${}"),
])
def test_immediate_target_resolves_late_through_the_kernel(kernel, make, fmt):
    p = _p()
    j = make(p, kernel)
    assert str(j) == fmt.format(-1) and j.cmd_idx == -1
    kernel.instr_target_map[p.tag] = 12
    assert str(j) == fmt.format(12) and j.cmd_idx == 12
    p.tag = "0123456789"  # the ordering rules retag labels
    kernel.instr_target_map[p.tag] = 30
    assert j._pack_cmd() == fmt.format(12)  # the last look-up until the text is made again
    assert len(j) == len(fmt.format(30))
    assert j._pack_cmd() == fmt.format(30)
    j.kernel = None
    assert str(j) == fmt.format(0)


def test_immediate_target_errors(kernel):
    with pytest.raises(AttributeError):
        str(IRJumpImmNormal(None, kernel=kernel))
    with pytest.raises(AttributeError):
        str(IRJumpEvent(0, "!E", object(), kernel=kernel))
    with pytest.raises(AttributeError):
        str(IRNativeLoop(2, _p(), kernel=object()))


@pytest.mark.parametrize("count, text", [
    (2, "lopi 2 $19"), (2.0, "lopi 2.0 $19"), (0, "lopi 0 $19"), (-1, "lopi -1 $19"),
    (np.int64(3), "lopi 3 $19"), (True, "lopi True $19"), (10 ** 20, "lopi 100000000000000000000 $19"),
])
def test_native_loop_prints_its_count_unchanged(kernel, count, text):
    p = _p()
    kernel.instr_target_map[p.tag] = 19
    assert str(IRNativeLoop(count, p, kernel=kernel)) == text


def test_jump_timing_twin_prints_like_the_normal_jump(kernel):
    p = _p()
    kernel.instr_target_map[p.tag] = 4
    t, n = IRJumpImmTiming(p, kernel=kernel), IRJumpImmNormal(p, kernel=kernel)
    assert str(t) == str(n) == "jali $4"
    assert (t.ir_sub, t.irhead) == ([], 0)
    assert n.sim_ir_type == SimIRType.JUMP and type(n.sim_ir_type) is SimIRType
    assert IRNativeLoop(2, p).sim_ir_type == SimIRType.LOOP
    assert IRPlaceholder().sim_ir_type == SimIRType.IGNORE


@pytest.mark.parametrize("cls", [IRPlaceholder, IRTimingPlaceholder])
def test_labels_print_one_blank(cls):
    label = cls()
    assert str(label) == " " and len(label) == 1 and bool(label)
    assert format(label, ">3") == "   "
    assert repr(label) == "<%s: %s>:  " % (cls.__name__, label.tag)
    assert isinstance(label, _ir.FakeIR)
    if cls is IRTimingPlaceholder:
        assert (label.irhead, label.ir_sub) == (1, [])
        other = cls()
        label.fetch_ir(1)
        assert other.ir_sub == []


# ------------------------------------------------- register-compare branches

@pytest.mark.parametrize("reg, result, chnl, operand", [
    (0, 1, 0, "0ae000001"),
    (0, 10, 3, "0ae03000a"),
    (0, 65535, 255, "0aeffffff"),
    (0, 5, 511, "0ae1ff0005"),
    (0, True, False, "0ae000001"),
    (7, 0x12345, 0x100, "0ae10012345"),
    (0, 2 ** 64, 0, "0ae0010000000000000000"),
    (0, np.int64(10), np.uint8(3), "0ae03000a"),
])
def test_conditional_branch_operand(reg, result, chnl, operand):
    jc = IRJumpConditional(reg, result, chnl)
    assert str(jc) == "beqi %%A%s %s $None" % (reg, "0x" + operand[1:])
    neq = IRJumpConditionalNeq(reg, result, chnl)
    assert str(neq) == "bnqi %%A%s %s $0" % (reg, "0x" + operand[3:])


def test_conditional_branch_finds_its_label_through_its_own_map():
    jc = IRJumpConditional(0, 1, 0, jumpaddr=5)
    assert jc._pack_cmd() == "beqi %A0 0xae000001 $5"  # the constructor's value before any look-up
    assert str(jc) == "beqi %A0 0xae000001 $None" and jc.jumpaddr is None
    jc.index_map = {jc.tag: 13, "0000000000": 2}
    assert str(jc) == "beqi %A0 0xae000001 $13" and jc.jumpaddr == 13
    inside = IRJumpInside()
    assert str(inside) == "jali $None"
    inside.index_map[inside.tag] = 22
    assert str(inside) == "jali $22" and inside.jumpaddr == 22


def test_not_equal_branch_jumps_to_its_placeholder():
    neq = IRJumpConditionalNeq(2, 5, 0, jumpaddr=8)
    neq.index_map[neq.tag] = 3
    assert str(neq) == "bnqi %A2 0x000005 $0"
    assert neq.overhead == 5
    neq.intra_enable = True
    assert neq.overhead == 4
    neq.intra_enable = []
    assert neq.overhead == 5
    label = IRPlaceholder()
    neq.placeholder = label
    assert str(neq) == "bnqi %A2 0x000005 $None"
    neq.index_map[label.tag] = 7
    assert str(neq) == "bnqi %A2 0x000005 $7"

    class Label(IRPlaceholder):
        pass

    label2 = Label()
    neq.placeholder = label2
    neq.index_map[label2.tag] = 9
    assert str(neq) == "bnqi %A2 0x000005 $9"
    neq.placeholder = IRTimingPlaceholder()  # not an IRPlaceholder
    assert str(neq) == "bnqi %A2 0x000005 $0"


@pytest.mark.parametrize("result, chnl, exc", [
    (1.0, 0, TypeError), (1, 0.0, TypeError), ("5", 0, TypeError), (None, 0, TypeError),
    (np.float64(1), 0, TypeError),
    (-5, 0, ValueError), (1, -1, ValueError), (np.int64(-5), 0, ValueError), (-(2 ** 70), 0, ValueError),
])
@pytest.mark.parametrize("cls", [IRJumpConditional, IRJumpConditionalNeq])
def test_conditional_branch_refuses_bad_operands_when_printed(cls, result, chnl, exc):
    jc = cls(0, result, chnl)  # built without complaint
    with pytest.raises(exc) as info:
        str(jc)
    if exc is TypeError:
        with pytest.raises(TypeError) as ref:
            hex(chnl), hex(result)
        assert str(info.value) == str(ref.value)
    else:
        assert "negative" in str(info.value)


# ------------------------------------------------------------- register

@pytest.mark.parametrize("ir, text", [
    (IRMov(0, 5), "movi %A0 5"),
    (IRMov(3, -1), "movi %A3 -1"),
    (IRMov(1, 1.5), "movi %A1 1.5"),
    (IRMov(2, True), "movi %A2 True"),
    (IRMov(1, 2.0), "movi %A1 2.0"),
    (IRMov(1, "x"), "movi %A1 x"),
    (IRNsw(2), "nsw %A2"),
    (IRNlw(7), "nlw %A0"),
    (IRJmov(9), "jmov %A9"),
    (IRMov2Debug(0), "ctsto 0"),
    (IRLoadEvent(3), "elw %A3"),
    (IRClearEvent("!PLED|!DRED"), "eclr !PLED|!DRED"),
    (IRClearEvent("!EVTG|!PLED|!DRED"), "eclr !EVTG|!PLED|!DRED"),
    (IRCtrdprotocol(0), "ctrd %A0 1"),
    (IRCrCheck(0), "ctrd %A0 2"),
    (IRCtrd8ch(8), "ctrd %A8 3"),
    (IRFrameRst(), "drst"),
])
def test_register_and_event_texts(ir, text):
    assert str(ir) == text and len(ir) == len(text)
    assert repr(ir) == "<%s: %s>: %s" % (type(ir).__name__, ir.tag, text)


def test_receive_register_is_set_later():
    nlw = IRNlw(5)
    nlw.set_idx(4)
    assert nlw.set_idx(4) is None
    assert str(nlw) == "nlw %A4" and nlw.feedback_rd_chnl == 5


def test_event_jump_prints_the_kernel_index_never_jumpaddr(kernel):
    label = _p()
    j = IRJumpEvent(0, "!PLED", label, jumpaddr=3, kernel=kernel)
    kernel.instr_target_map[label.tag] = 7
    assert str(j) == "beqi %A0 !PLED $7"


# ------------------------------------------------------------- counters

@pytest.mark.parametrize("cls, member, text", [
    (IRStartCount, "CH1", "cten 0x01"),
    (IRStartCount, ["CH1", "CH3"], "cten 0x05"),
    (IRStopCount, "CH1-CH8", "ctdis 0xff"),
    (IRStopCount, [], "ctdis 0x00"),
    (IRStartCount, ["ch 2", "CH2-4"], "cten 0x0e"),
    (IRStopCount, ["CH8"], "ctdis 0x80"),
])
def test_count_enable_masks(cls, member, text):
    assert str(cls(member)) == text


def test_count_members_keep_the_callers_list():
    members = ["CH1"]
    ir = IRStartCount(members)
    assert ir.idx_list is members and ir.count_map is _ir.IOChannelMapping
    members.append("CH2")
    assert str(ir) == "cten 0x03"

    class L(list):
        pass

    sub = L(["CH4"])
    assert IRStopCount(sub).idx_list is sub
    assert IRStopCount(("CH1", "CH2")).idx_list == [("CH1", "CH2")]
    assert IRStopCount("CH1").idx_list == ["CH1"]


@pytest.mark.parametrize("member, exc, message", [
    (("CH1", "CH2"), TypeError, "Argument 'channel' has incorrect type (expected str, got tuple)"),
    ([3], TypeError, "Argument 'channel' has incorrect type (expected str, got int)"),
    (["S1"], ValueError, 'IO channel "S1" is out of CH1-CH8'),
    (["CH5-CH3"], ValueError, 'IO channel range "CH5-CH3" is out of CH1-CH8'),
    ("1-3", ValueError, 'IO channel range "1-3" must start with CH'),
])
def test_count_enable_errors_show_when_printed(member, exc, message):
    ir = IRStartCount(member)
    with pytest.raises(exc) as info:
        str(ir)
    assert str(info.value) == message


def test_count_enable_uses_its_own_mapping():
    class Mapping(_ir.IOChannelMapping):
        @classmethod
        def mask(cls, channels):
            return 0x3C

    ir = IRStopCount("CH1")
    ir.count_map = Mapping
    assert str(ir) == "ctdis 0x3c"


@pytest.mark.parametrize("reg, channel, text", [
    (2, None, "ctrd %A2 0"),
    (2, "CH8", "ctrd %A2 7"),
    (2, "ch3", "ctrd %A2 2"),
    (2, "CH4-CH4", "ctrd %A2 3"),
    (0, "CH2", "ctrd %A0 1"),
    (0, "CH3", "ctrd %A0 2"),
    (0, "CH4", "ctrd %A0 3"),
    (11, " c h 5 ", "ctrd %A11 4"),
])
def test_counter_read(reg, channel, text):
    ir = IRCtrd(reg) if channel is None else IRCtrd(reg, channel)
    assert str(ir) == text


@pytest.mark.parametrize("channel, exc, message", [
    ("CH1-CH2", ValueError, 'ctrd only supports one IO channel, got "CH1-CH2"'),
    (" ch1 - ch2", ValueError, 'ctrd only supports one IO channel, got " ch1 - ch2"'),
    ("CH9", ValueError, 'IO channel "CH9" is out of CH1-CH8'),
    (1, TypeError, "Argument 'channel' has incorrect type (expected str, got int)"),
    (["CH1"], TypeError, "Argument 'channel' has incorrect type (expected str, got list)"),
])
def test_counter_read_errors(channel, exc, message):
    ir = IRCtrd(0, channel)
    with pytest.raises(exc) as info:
        str(ir)
    assert str(info.value) == message


# ----------------------------------------------------------- frame update

ZEROS31 = "0" * 31


@pytest.mark.parametrize("frames, freq, phase, text", [
    ([0], 0, math.pi, "Fmai 0b%s1 0 67108864" % ZEROS31),
    ([0, 2], 1e8, 0, "Fmai 0b%s101 53687091 0" % ("0" * 29)),
    ([1, 1], 0, 0, "Fmai 0b%s10 0 0" % ("0" * 30)),
    ([], 0, 0, "Fmai 0b%s 0 0" % ("0" * 32)),
    ([32], 0, 0, "Fmai 0b1%s 0 0" % ("0" * 32)),
    ([0], 0, -math.pi / 2, "Fmai 0b%s1 0 -33554432" % ZEROS31),
    ([0], -1e8, 0, "Fmai 0b%s1 -53687091 0" % ZEROS31),
    ([0], 100000000, 0, "Fmai 0b%s1 53687091 0" % ZEROS31),
    ([0], 5e7, 2 * math.pi, "Fmai 0b%s1 26843546 134217728" % ZEROS31),
    ([0], 0.9313225746154785, 1.0, "Fmai 0b%s1 0 21361415" % ZEROS31),
    ([0], 2.7939677238464355, 0, "Fmai 0b%s1 2 0" % ZEROS31),
    ([0], 4e9, 0, "Fmai 0b%s1 2147483648 0" % ZEROS31),
    ([0], 1e300, 0, "Fmai 0b%s1 %d 0" % (ZEROS31, round(1e300 / 2.5e8 * 4294967296 / 32))),
    ([True, np.int64(3)], 0, 0, "Fmai 0b%s1010 0 0" % ("0" * 28)),
])
def test_frame_add_text(frames, freq, phase, text):
    ir = IRFrameAdd(frames, freq, phase)
    assert str(ir) == text
    assert type(ir.frequency) is float and type(ir.phase) is float


def test_frame_add_follows_the_callers_list():
    frames = [0]
    ir = IRFrameAdd(frames, 0.0, 0.0)
    assert ir.frames is frames
    frames.append(4095)
    assert str(ir) == "Fmai 0b1%s1 0 0" % ("0" * 4094)
    frames.append(4096)
    assert str(ir) == "Fmai 0b11%s1 0 0" % ("0" * 4094)


@pytest.mark.parametrize("args, message", [
    (((0,), 0.0, 0.0), "Argument 'frames' has incorrect type (expected list, got tuple)"),
    ((None, 0.0, 0.0), "Argument 'frames' has incorrect type (expected list, got NoneType)"),
    ((type("L", (list,), {})(), 0.0, 0.0), "Argument 'frames' has incorrect type (expected list, got L)"),
    ((None, "1", 0.0), "must be real number, not str"),
    ((None, 0.0, None), "must be real number, not NoneType"),
])
def test_frame_add_refuses_arguments_at_once(args, message):
    with pytest.raises(TypeError) as info:
        IRFrameAdd(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("frames, freq, phase, exc", [
    ([1.0], 0.0, 0.0, TypeError),
    ([None], 0.0, 0.0, TypeError),
    ([-1], 0.0, 0.0, ValueError),
    ([0], math.inf, 0.0, OverflowError),
    ([0], 0.0, -math.inf, OverflowError),
    ([0], math.nan, 0.0, ValueError),
])
def test_frame_add_errors_when_printed(frames, freq, phase, exc):
    ir = IRFrameAdd(frames, freq, phase)
    with pytest.raises(exc):
        str(ir)


# ------------------------------------------------------ fields after construction

BASE_FIELDS = ["tag", "real_wait_time", "line", "kernel", "index_map"]


@pytest.mark.parametrize("make, fields", [
    (lambda p: IRJumpImmNormal(p), {"sim_ir_type": SimIRType.JUMP, "target": "p", "cmd_idx": 0}),
    (lambda p: IRJumpImmTiming(p), {"ir_sub": [], "irhead": 0, "target": "p", "cmd_idx": 0}),
    (lambda p: IRNativeLoop(3, p), {"sim_ir_type": SimIRType.LOOP, "target": "p", "cmd_idx": 0, "count": 3,
                                      "loop_reg": 0}),
    (lambda p: IRPlaceholder(), {"sim_ir_type": SimIRType.IGNORE}),
    (lambda p: IRTimingPlaceholder(), {"ir_sub": [], "irhead": 1}),
    (lambda p: IRJumpConditional(2, 5, 1), {"ir_sub": [], "irhead": 1, "idx": 2, "result": 5, "jumpaddr": 0,
                                            "feedback_chnl": 1}),
    (lambda p: IRJumpConditionalNeq(2, 5, 1, 4), {"ir_sub": [], "irhead": 1, "idx": 2, "result": 5, "jumpaddr": 4,
                                                  "feedback_chnl": 1, "intra_enable": False, "placeholder": 0}),
    (lambda p: IRJumpInside(), {"jumpaddr": 0}),
    (lambda p: IRMov(1, 2), {"idx": 1, "reg_value": 2}),
    (lambda p: IRNlw(3), {"idx": 0, "feedback_rd_chnl": 3}),
    (lambda p: IRNsw(3), {"idx": 3}),
    (lambda p: IRLoadEvent(3), {"reg_idx": 3}),
    (lambda p: IRClearEvent("!A"), {"event_str": "!A"}),
    (lambda p: IRCrCheck(5), {"idx": 5}),
    (lambda p: IRJumpEvent(1, "!E", p, 6), {"target": "p", "cmd_idx": 0, "idx": 1, "jumpaddr": 6, "event_str": "!E"}),
    (lambda p: IRStartCount("CH1"), {"idx_list": ["CH1"], "count_map": _ir.IOChannelMapping}),
    (lambda p: IRCtrd(4), {"reg": 4, "channel": "CH1"}),
    (lambda p: IRFrameAdd([1], 2, 3), {"frames": [1], "frequency": 2.0, "phase": 3.0}),
    (lambda p: IRFrameRst(), {}),
])
def test_fields_right_after_construction(make, fields):
    p = _p()
    ir = make(p)
    fields = {name: (p if value == "p" else value) for name, value in fields.items()}
    assert list(vars(ir)) == BASE_FIELDS + list(fields)  # in the order the constructor chain sets them
    assert {name: value for name, value in vars(ir).items() if name not in BASE_FIELDS} == fields


# ------------------------------------------- a program as the translator prints it

def translate(program, kernel):
    """What the translator does before it asks for text: labels hand their
    tag to the next printed line, FakeIR objects get no line, every tag maps
    to its line (the last line bearing it), in the kernel's map and in one
    index_map shared by every printed object."""
    lines, pending = [], []
    for ir in program:
        if isinstance(ir, _ir.FakeIR):
            pending.append(ir.tag)
            continue
        lines.append((ir, pending))
        pending = []
    index_map = {}
    for i, (ir, tags) in enumerate(lines):
        index_map[ir.tag] = i
        for t in tags:
            index_map[t] = i
    kernel.instr_target_map.update(index_map)
    for ir, _ in lines:
        ir.index_map = index_map
    return [str(ir) for ir, _ in lines]


def test_if_else_on_a_register(kernel):
    branch = IRJumpConditional(0, 1, 2, kernel=kernel)
    then_arm = IRMov(1, 10)
    over = IRJumpInside(kernel=kernel)
    else_label = IRTimingPlaceholder()
    else_label.tag = branch.tag
    else_arm = IRMov(1, 20)
    end_label = IRTimingPlaceholder()
    end_label.tag = over.tag
    after = IRNsw(1)
    program = [branch, then_arm, over, else_label, else_arm, end_label, after]
    assert translate(program, kernel) == [
        "beqi %A0 0xae020001 $3", "movi %A1 10", "jali $4", "movi %A1 20", "nsw %A1"]


def test_shallow_copy_of_a_branch_is_the_one_printed(kernel):
    import copy
    branch = IRJumpConditional(0, 1, 0)
    printed = copy.copy(branch)
    assert printed.tag == branch.tag and printed.index_map is branch.index_map
    label = IRTimingPlaceholder()
    label.tag = branch.tag
    assert translate([printed, IRMov(0, 0), label, IRNsw(0)], kernel)[0] == "beqi %A0 0xae000001 $2"
    assert str(branch) == "beqi %A0 0xae000001 $None"


def test_loop_and_jump_to_retagged_labels(kernel):
    top = IRPlaceholder()
    body = IRNsw(0)
    top.tag = body.tag  # the ordering rules: the label takes the next line's tag
    loop = IRNativeLoop(4, top, kernel=kernel)
    back = IRJumpImmNormal(top, kernel=kernel)
    lonely = IRPlaceholder()  # no line follows: keeps its own tag
    to_nowhere = IRJumpImmNormal(lonely, kernel=kernel)
    program = [IRMov(0, 1), top, body, loop, back, to_nowhere, lonely]
    assert translate(program, kernel) == ["movi %A0 1", "nsw %A0", "lopi 4 $1", "jali $1", "jali $-1"]


def test_printed_lines_are_accepted_by_the_assembler(kernel):
    """The branch over the else arm prints "jali", the not-equal branch
    "bnqi": both are mnemonics the assembler knows."""
    from velmora.compiler.assembler import Abi

    branch = IRJumpConditional(0, 1, 2, kernel=kernel)
    over = IRJumpInside(kernel=kernel)
    else_label, end_label = IRTimingPlaceholder(), IRTimingPlaceholder()
    else_label.tag, end_label.tag = branch.tag, over.tag
    top = IRPlaceholder()
    neq = IRJumpConditionalNeq(2, 5, 0)
    neq.placeholder = top
    first = IRMov(0, 1)
    top.tag = first.tag
    event_label = IRPlaceholder()
    clear = IRClearEvent("!EVTG|!PLED|!DRED")
    event_label.tag = clear.tag
    program = [
        IRFrameRst(), top, first, branch, IRNsw(1), over, else_label, IRNlw(0), end_label, IRJmov(1),
        IRMov2Debug(0), IRLoadEvent(0), IRJumpEvent(0, "!PLED", event_label, kernel=kernel), event_label, clear,
        IRStartCount(["CH1", "CH3"]), IRStopCount("CH1-CH8"), IRCtrd(2, "CH8"), IRCtrdprotocol(1), IRCrCheck(1),
        IRCtrd8ch(1), IRFrameAdd([0, 2], 1e8, math.pi), neq, IRNativeLoop(3, top, kernel=kernel),
        IRJumpImmNormal(top, kernel=kernel), IRJumpImmTiming(top, kernel=kernel),
    ]
    lines = translate(program, kernel)
    assert lines[2:4] == ["beqi %A0 0xae020001 $5", "nsw %A1"]
    assert lines[4] == "jali $6" and lines[-4] == "bnqi %A2 0x000005 $1"
    Abi.compile("\n".join(lines))


@pytest.mark.parametrize("make", [IRPlaceholder, IRJumpInside, lambda: IRJumpEvent(0, "!E", None)])
def test_irhead_only_on_the_classes_whose_field_tables_list_it(make):
    # group owners (UnfixIR members) have it; these labels and jumps are no owners
    assert not hasattr(make(), "irhead")
