"""No-operation, stop, wait, delay and trigger instructions of the IR."""
import math

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora.orvix._ir import (IRAdd, IRDelay, IRNop, IRStop, IRTrigger, IRTriggerConfigure, IRWait,
                               IRWaitDDR, IRWaitPoints, IRWaitTrig, IOChannelMapping, SimulationIR)

# numpy warns about the overflows and NaNs that the tables feed it on purpose
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

from ir_support import WRAPPERS, Kernel, outcome


WIDTHS = [0.0, 1.2e-7, 1e-8, 6e-9, 2e-9, -4e-9, -6e-9, 2.56e-7, 1e-6, 0.37, 1e300, -1e300, 5e-324,
          math.nan, math.inf, -math.inf, 0, 1, -3, 2 ** 53 + 1, 2 ** 70, -(2 ** 70)]


def ref_cycles(width):
    return round(float(width) / 4e-9)


def ref_srate(kernel):
    params = {} if kernel is None else kernel.compile_params
    chnl = params.get("target_chnl_type", "da")
    return params.get(f"{chnl}_srate", 8e9)


def ref_wait_duration(width, kernel):
    if isinstance(width, (str, bytes, bytearray, list, tuple)):
        raise TypeError("not a number")
    return round(float(width * ref_srate(kernel)))


def ref_points_cycles(points, kernel):
    block = round(ref_srate(kernel) * 4e-9)
    return math.ceil(points / block)


# ---- constant instructions ----

@pytest.mark.parametrize("cls, text, overhead, wait_time", [
    (IRNop, "nop", 1, 1),
    (IRStop, "stop", 1, 1),
    (IRWaitDDR, "wnt", 1, 3),
    (IRAdd, "", 2, 2),
])
def test_constant_instructions(cls, text, overhead, wait_time):
    kernel = Kernel()
    ir = cls(kernel=kernel, line=17, other="ignored")
    assert (str(ir), len(ir), ir.overhead, ir.wait_time) == (text, len(text), overhead, wait_time)
    assert ir.kernel is kernel and ir.line == 0 and ir.real_wait_time == 0
    assert ir._pack_cmd() == text
    assert repr(ir) == f"<{cls.__name__}: {ir.tag}>: {text}"
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(AttributeError):
        ir.wait_time = 9
    with pytest.raises(AttributeError):
        ir.overhead = 9


# ---- widths in seconds ----

@pytest.mark.parametrize("width, cycles", [
    (1.2e-7, 30), (1e-8, 2), (6e-9, 2), (2e-9, 0), (2.56e-7, 64), (0, 0), (0.0, 0),
    (-4e-9, -1), (1, 250000000), ("1.2e-7", 30), (" 2.56e-7 ", 64),
])
def test_width_cycles(width, cycles):
    delay, wait = IRDelay(width), IRWait(width)
    assert delay.wait_time == cycles and type(delay.wait_time) is int
    assert wait.wait_time == cycles
    assert str(delay) == f"witi {cycles}"
    assert (delay.overhead, wait.overhead) == (2, 0)
    assert str(wait) == "" and len(wait) == 0


@pytest.mark.parametrize("width, error", [
    ("abc", ValueError), (None, TypeError), ([1e-8], TypeError), (math.nan, ValueError),
    (math.inf, OverflowError),
])
def test_width_errors_surface_when_read(width, error):
    delay, wait = IRDelay(width), IRWait(width=width)
    for fn in (lambda: delay.wait_time, lambda: str(delay), lambda: wait.wait_time):
        with pytest.raises(error):
            fn()
    # the wait prints nothing, whatever its width
    assert str(wait) == ""


def test_delay_pack_cmd_ignores_frames():
    delay = IRDelay(1.2e-7)
    assert delay._pack_cmd() == delay._pack_cmd(frames=[1, 2]) == delay._pack_cmd(None) == "witi 30"
    assert IRWait(1e-6)._pack_cmd(frames=3) == "" and IRWaitPoints(5)._pack_cmd(3) == ""


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("wrap", list(WRAPPERS))
def test_width_paths_agree_with_interpreter(width, wrap):
    w = WRAPPERS[wrap](width)
    expected = outcome(lambda: ref_cycles(w))
    assert outcome(lambda: IRDelay(w).wait_time) == expected
    assert outcome(lambda: IRWait(w).wait_time) == expected
    text = outcome(lambda: "witi " + str(ref_cycles(w)))
    assert outcome(lambda: str(IRDelay(w))) == text
    assert outcome(lambda: len(IRDelay(w))) == outcome(lambda: len("witi " + str(ref_cycles(w))))


def test_fields_are_stored_unchanged():
    w = np.float32(1e-8)
    assert IRDelay(w).width is w and IRWait(width=w).width is w and IRWaitPoints(points=w).points is w


# ---- IRWait.duration ----

@pytest.mark.parametrize("kernel, duration", [
    (Kernel(), 960),
    (Kernel(target_chnl_type="ad", ad_srate=4e9), 480),
    (Kernel(drop=["da_srate"]), 960),
    (Kernel(target_chnl_type="ad", drop=["ad_srate"]), 960),
    (Kernel(drop=["target_chnl_type"], da_srate=2e9), 240),
    (Kernel(da_srate=2), 0),
    (None, 960),
])
def test_wait_duration(kernel, duration):
    wait = IRWait(1.2e-7, kernel=kernel)
    assert wait.duration == duration and type(wait.duration) is int
    data = wait.sim_data(1, x=2)
    assert isinstance(data, np.ndarray) and data.dtype == np.float64 and data.shape == (duration,)
    assert not data.any()
    assert wait.sim_ir_type == SimulationIR.SimIRType.NORMAL


@pytest.mark.parametrize("width", ["1e-8", b"1", [1e-8], (1e-8,), bytearray(b"2")])
def test_wait_duration_refuses_non_numbers_before_multiplying(width):
    wait = IRWait(width, kernel=Kernel(da_srate=10 ** 12))
    with pytest.raises(TypeError):
        wait.duration


def test_wait_duration_none_width():
    with pytest.raises(TypeError):
        IRWait(None).duration


def test_wait_duration_needs_compile_params_when_kernel_given():
    with pytest.raises(AttributeError):
        IRWait(1e-8, kernel=object()).duration


def test_wait_duration_reads_params_late():
    kernel = Kernel()
    wait = IRWait(1e-6, kernel=kernel)
    assert wait.duration == 8000
    kernel.compile_params["da_srate"] = 1e9
    assert wait.duration == 1000


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("wrap", list(WRAPPERS))
@pytest.mark.parametrize("rate", [8e9, 4e9, 8 * 10 ** 9, 3, 2.5, np.float64(8e9)])
def test_wait_duration_paths_agree(width, wrap, rate):
    w = WRAPPERS[wrap](width)
    kernel = Kernel(da_srate=rate)
    assert outcome(lambda: IRWait(w, kernel=kernel).duration) == outcome(lambda: ref_wait_duration(w, kernel))


# ---- IRWaitPoints ----

@pytest.mark.parametrize("points, kernel, cycles, duration", [
    (100, Kernel(), 4, 100),
    (32, Kernel(), 1, 32),
    (33, Kernel(), 2, 33),
    (0, Kernel(), 0, 0),
    (100, Kernel(target_chnl_type="ad", ad_srate=4e9), 7, 100),
    (100, None, 4, 100),
    (100.7, Kernel(), 4, 100),
    (-33, Kernel(), -1, -33),
    (-100.7, Kernel(), -3, -100),
])
def test_wait_points(points, kernel, cycles, duration):
    ir = IRWaitPoints(points, kernel=kernel)
    assert (ir.wait_time, ir.duration, ir.overhead, str(ir)) == (cycles, duration, 0, "")
    assert type(ir.duration) is int and type(ir.wait_time) is int
    if duration >= 0:
        assert ir.sim_data().shape == (duration,)


def test_wait_points_zero_block():
    with pytest.raises(ZeroDivisionError):
        IRWaitPoints(5, kernel=Kernel(da_srate=1.25e8)).wait_time


@pytest.mark.parametrize("points", ["12", None, [3]])
def test_wait_points_duration_needs_a_number(points):
    with pytest.raises(TypeError):
        IRWaitPoints(points).duration


POINTS = [0, 1, 31, 32, 33, 100, -33, 2 ** 53 + 1, 2 ** 80, 100.7, 0.5, -0.5, 1e300, math.nan, math.inf]


@pytest.mark.parametrize("points", POINTS)
@pytest.mark.parametrize("wrap", list(WRAPPERS))
@pytest.mark.parametrize("rate", [8e9, 4e9, 8 * 10 ** 9, 1e8, 7.9e9])
def test_wait_points_paths_agree(points, wrap, rate):
    p = WRAPPERS[wrap](points)
    kernel = Kernel(da_srate=rate)
    ir = IRWaitPoints(p, kernel=kernel)
    assert outcome(lambda: ir.wait_time) == outcome(lambda: ref_points_cycles(p, kernel))
    assert outcome(lambda: ir.duration) == outcome(lambda: int(p))


# ---- triggers ----

def test_wait_trig_defaults_and_setter():
    ir = IRWaitTrig(kernel=Kernel())
    assert (ir.wait_time, ir.overhead, ir.duration, ir.irhead, ir.trig_source, ir.ir_sub) == (20, 4, 0, 1, 0, [])
    assert ir.sim_ir_type == SimulationIR.SimIRType.WAIT
    assert str(ir) == "wtg"
    ir.wait_time = 11
    ir.trig_source = 3
    assert (ir.wait_time, ir._wait_time, str(ir)) == (11, 11, "wtg")
    assert IRWaitTrig().ir_sub is not IRWaitTrig().ir_sub
    with pytest.raises(TypeError):
        IRWaitTrig(1)


@pytest.mark.parametrize("make, wait_time", [
    (lambda: IRTriggerConfigure(0.0, 8e-7, 1024, 2e-4, ["CH1"]), 2),
    (lambda: IRTrigger("CH1"), 4),
])
def test_half_pre_wait_time_is_settable(make, wait_time):
    ir = make()
    assert (ir.wait_time, ir.overhead, ir.duration) == (wait_time, 1, 0)
    assert ir.sim_ir_type == SimulationIR.SimIRType.NORMAL
    assert ir.DIR is IOChannelMapping and ir.WAIT_TIME == 3
    ir.wait_time = 6
    assert ir.wait_time == 6 and ir._wait_time == 6


@pytest.mark.parametrize("args, kernel, text", [
    ((0.0, 8e-7, 1024, 2e-4, ["CH1"]), Kernel(), "gtsi 0x01,1024,6250,0,24"),
    ((0.0, 8e-7, 1024, 2e-4, ["CH1"]), None, "gtsi 0x01,1024,6250,0,24"),
    ((0.0, 8e-7, 1024, 2e-4, ["CH1"]), Kernel(drop=["base_clock"]), "gtsi 0x01,1024,6250,0,24"),
    ((0.0, 8e-7, 1024, 2e-4, "CH1-CH8"), Kernel(base_clock=1.6e-8), "gtsi 0xFF,1024,12500,0,49"),
    ((1e-6, 1e-6, 3.9, 1e-6, ("CH2", "CH4")), Kernel(), "gtsi 0x0A,3,31,31,31"),
    ((-1e-6, 0, -2.5, 0, []), Kernel(), "gtsi 0x00,-2,0,-31,0"),
    ((64, 32, 10, 3200, "ch3"), Kernel(base_clock=32), "gtsi 0x04,10,100,2,1"),
])
def test_trigger_configure_text(args, kernel, text):
    ir = IRTriggerConfigure(*args, kernel=kernel)
    assert str(ir) == text and len(ir) == len(text)


def test_trigger_configure_keywords_and_fields():
    ir = IRTriggerConfigure(offset=1, trigger_width=2, shots=3, period=4, ch="CH1")
    assert (ir.offset, ir.trigger_width, ir.shots, ir.period, ir.chs) == (1, 2, 3, 4, "CH1")
    with pytest.raises(TypeError):
        IRTriggerConfigure(1, 2, 3, 4)


@pytest.mark.parametrize("args, kernel, error", [
    ((0.0, 8e-7, 1, 2e-4, ["CH9"]), Kernel(), ValueError),
    ((0.0, 8e-7, 1, 2e-4, 3), Kernel(), TypeError),
    ((0.0, 8e-7, "x", 2e-4, ["CH9"]), Kernel(), ValueError),   # the counts fail before the mask
    ((0.0, 8e-7, None, 2e-4, ["CH1"]), Kernel(), TypeError),
    ((0.0, 8e-7, 1, "2e-4", ["CH1"]), Kernel(), TypeError),
    ((0.0, 8e-7, 1, 2e-4, ["CH1"]), Kernel(base_clock=0), ZeroDivisionError),
    ((0.0, 8e-7, 1, math.inf, ["CH1"]), Kernel(), OverflowError),
    ((0.0, 8e-7, 1, 2e-4, ["CH1"]), object(), AttributeError),
])
def test_trigger_configure_errors_at_text_time(args, kernel, error):
    ir = IRTriggerConfigure(*args, kernel=kernel)
    with pytest.raises(error):
        str(ir)


def ref_gtsi(offset, width, shots, period, chs, kernel):
    params = {} if kernel is None else kernel.compile_params
    clock = params.get("base_clock", 3.2e-8)
    counts = [int(shots), int(period / clock), int(offset / clock), int(width / clock)]
    mask = IOChannelMapping.mask(chs)
    return f"gtsi 0x{mask:02X}," + ",".join(str(c) for c in counts)


@pytest.mark.parametrize("value", [8e-7, 2e-4, 1e-6, -3.3e-7, 0, 7, 2 ** 70, math.nan, 1e300])
@pytest.mark.parametrize("wrap", list(WRAPPERS))
@pytest.mark.parametrize("clock", [3.2e-8, 1.6e-8, 32, np.float64(3.2e-8)])
def test_trigger_configure_paths_agree(value, wrap, clock):
    v = WRAPPERS[wrap](value)
    kernel = Kernel(base_clock=clock)
    for args in ((v, 8e-7, 2, 2e-4, "CH1"), (0.0, v, 2, 2e-4, "CH1"), (0.0, 8e-7, v, 2e-4, "CH1"),
                 (0.0, 8e-7, 2, v, "CH1")):
        assert outcome(lambda: str(IRTriggerConfigure(*args, kernel=kernel))) == \
            outcome(lambda: ref_gtsi(*args, kernel))


@pytest.mark.parametrize("args, text", [
    (("CH2",), "gtg 0x02"),
    ((), "gtg 0x00"),
    (("CH1", "CH3"), "gtg 0x05"),
    (("CH1-CH8",), "gtg 0xFF"),
    (("ch 4", "CH4"), "gtg 0x08"),
])
def test_trigger_text(args, text):
    ir = IRTrigger(*args, kernel=Kernel())
    assert ir.args == args and str(ir) == text


@pytest.mark.parametrize("args, error", [(( ["CH1", "CH2"],), TypeError), (("CH9",), ValueError)])
def test_trigger_channel_errors_at_text_time(args, error):
    ir = IRTrigger(*args)
    with pytest.raises(error):
        str(ir)


def test_trigger_mask_through_replaced_mapping():
    class Mapping:
        @classmethod
        def mask(cls, channels):
            return 0x1234

    ir = IRTrigger("CH1")
    ir.DIR = Mapping
    assert str(ir) == "gtg 0x1234"
    conf = IRTriggerConfigure(0, 0, 1, 0, "CH1")
    conf.DIR = Mapping
    assert str(conf) == "gtsi 0x1234,1,0,0,0"


class StrSub(str):
    pass


class ListSub(list):
    pass


CHANNELS = ["CH1", "CH8", ["CH1"], ("CH1", "CH3"), ["CH2", "CH2"], [], ["ch1"], ["CH1-CH3"], ["CH 2"], "c h 3",
            ["CH9"], ["CH01"], [3], 3, StrSub("CH1"), [StrSub("CH1")], ListSub(["CH4"]), ("CH1", "CH9"),
            ["CH1", None], ["CH\u00e9"], ["CH1\t"], "CH1-CH8"]


@pytest.mark.parametrize("chs", CHANNELS)
def test_trigger_masks_agree_with_the_mapping(chs):
    def hex2(channels):
        return f"0x{IOChannelMapping.mask(channels):02X}"

    args = tuple(chs) if isinstance(chs, (list, tuple)) else (chs,)
    assert outcome(lambda: str(IRTrigger(*args))) == outcome(lambda: "gtg " + hex2(args))
    assert outcome(lambda: str(IRTriggerConfigure(0, 0, 1, 0, chs))) == outcome(lambda: f"gtsi {hex2(chs)},1,0,0,0")


@pytest.fixture
def restore_mapping():
    saved = {name: IOChannelMapping.__dict__[name] for name in ("DIR", "mask", "parse_channel")}
    table = dict(saved["DIR"])
    yield
    for name, value in saved.items():
        setattr(IOChannelMapping, name, value)
    saved["DIR"].clear()
    saved["DIR"].update(table)


def test_trigger_masks_follow_a_changed_mapping(restore_mapping):
    IOChannelMapping.DIR["CH2"] = 6
    assert str(IRTrigger("CH2")) == "gtg 0x40" and str(IRTriggerConfigure(0, 0, 1, 0, ["CH2"])).startswith("gtsi 0x40,")
    IOChannelMapping.DIR = {"CH1": 7}
    assert str(IRTrigger("CH1")) == "gtg 0x80"
    with pytest.raises(ValueError):
        str(IRTrigger("CH2"))
    IOChannelMapping.parse_channel = classmethod(lambda cls, channel: [1])
    assert str(IRTrigger("CH1")) == "gtg 0x02"
    IOChannelMapping.mask = classmethod(lambda cls, channels: 300)
    assert str(IRTrigger("CH1")) == "gtg 0x12C"


# ---- subclasses see their own attributes ----

def test_subclass_fields_and_properties_are_honoured():
    class LongDelay(IRDelay):
        @property
        def width(self):
            return 1e-6

        @width.setter
        def width(self, value):
            pass

    class Slow(IRWait):
        @property
        def wait_time(self):
            return 99

    assert str(LongDelay(1e-9)) == "witi 250"
    assert Slow(1e-9).wait_time == 99
    assert isinstance(LongDelay(0), _ir.FixIR)
