"""Immediate plays, waveform-memory load and play, capture and judgement set-up."""
import math
from decimal import Decimal
from fractions import Fraction
from types import SimpleNamespace

import numpy as np
import pytest

from velmora.orvix._ir import (AssemblyError, IRArbWaveform, IRCapture, IREnvelope, IRLoadDDRImm,
                               IRPlayDDRImm, IRPlaycImm, IRPlayImm, IRProt, IRPth, SimulationIR)

# numpy warns about the overflows and NaNs that the tables feed it on purpose
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

from ir_support import WRAPPERS, IntSub, Kernel, outcome



def envelope(start=0, stop=2, kind="ndarray"):
    return SimpleNamespace(envelope_type=kind, envelope_slice=slice(start, stop, 1))


# ---- immediate plays ----

def ref_play(mnemonic, frame, env, amp, bias, freq, phase):
    s = env.envelope_slice
    length = s.stop - s.start
    fword = round(freq * 4294967296 / 2.5e8 / 32)
    pword = round(phase * 65536 / (2 * np.pi) / 32)
    return f"{mnemonic} {frame} {s.start // 32} {length // 32} {amp * 32767} {bias} {fword} {pword}"


@pytest.mark.parametrize("cls, mnemonic", [(IRPlayImm, "plyi"), (IRPlaycImm, "plyic")])
@pytest.mark.parametrize("start, stop, amp, freq, phase, text, wait_time, duration", [
    (0, 2, 1, 0, 0, "0 0 0 32767 0 0 0", 2, 2),
    (64, 320, 1, 0, 0, "0 2 8 32767 0 0 0", 10, 256),
    (0, 100, 1, 0, 0, "0 0 3 32767 0 0 0", 5, 100),
    (0, 2, 0.001, 0, 0, "0 0 0 32.767 0 0 0", 2, 2),
    (0, 2, 1.0, 0, 0, "0 0 0 32767.0 0 0 0", 2, 2),
    (0, 2, 0.5, 0, 0, "0 0 0 16383.5 0 0 0", 2, 2),
    (0, 2, 1, 2.5e8, 0, f"0 0 0 32767 0 {2 ** 27} 0", 2, 2),
    (0, 2, 1, 1e8, 0, "0 0 0 32767 0 53687091 0", 2, 2),
    (0, 2, 1, 5e7, 0, "0 0 0 32767 0 26843546 0", 2, 2),
    (0, 2, 1, -1e8, 0, "0 0 0 32767 0 -53687091 0", 2, 2),
    (0, 2, 1, 0, np.pi, "0 0 0 32767 0 0 1024", 2, 2),
    (0, 2, 1, 0, np.pi / 2, "0 0 0 32767 0 0 512", 2, 2),
    (0, 2, 1, 0, -np.pi / 2, "0 0 0 32767 0 0 -512", 2, 2),
    (0, 2, 1, 0, np.pi / 2048, "0 0 0 32767 0 0 0", 2, 2),
    (0, 2, 1, 0, 3 * np.pi / 2048, "0 0 0 32767 0 0 2", 2, 2),
    (0, 2, 1, 0, 2 * np.pi, "0 0 0 32767 0 0 2048", 2, 2),
    (-64, -1, 1, 0, 0, "0 -2 1 32767 0 0 0", 3, 63),
    (30, 10, 1, 0, 0, "0 0 -1 32767 0 0 0", 1, -20),
])
def test_play_text_and_timing(cls, mnemonic, start, stop, amp, freq, phase, text, wait_time, duration):
    env = envelope(start, stop)
    ir = cls(0, env, amp, 0, freq, phase)
    assert str(ir) == f"{mnemonic} {text}"
    assert (ir.wait_time, ir.duration, ir.overhead) == (wait_time, duration, 2)
    assert type(ir.wait_time) is int and type(ir.duration) is int
    assert ir.envelope is env and ir.envelope_type == "ndarray"
    if duration >= 0:
        assert ir.sim_data().shape == (duration,)


def test_play_fields_and_keywords():
    env = envelope(kind="complex")
    kernel = Kernel()
    ir = IRPlaycImm(frame=3, envelope=env, amp=0.5, bias=7, freq=1e6, phase=0.25, kernel=kernel)
    assert (ir.frame, ir.amp, ir.bias, ir.freq, ir.phase, ir.envelope_type) == (3, 16383.5, 7, 1e6, 0.25, "complex")
    assert ir.kernel is kernel and ir.sim_ir_type == SimulationIR.SimIRType.NORMAL
    env.envelope_type = "ndarray"
    assert ir.envelope_type == "complex"
    with pytest.raises(TypeError):
        IRPlayImm(0, env, 1, 0, 0)
    with pytest.raises(TypeError):
        IRPlayImm(0, env, 1, 0, 0, 0, 0)
    with pytest.raises(AttributeError):
        IRPlayImm(0, object(), 1, 0, 0, 0)
    late = IRPlayImm(0, SimpleNamespace(envelope_type="ndarray"), 1, 0, 0, 0)
    for read in (str, lambda ir: ir.wait_time, lambda ir: ir.duration):
        with pytest.raises(AttributeError):
            read(late)


def test_play_reads_the_slice_late_from_a_real_envelope():
    env = IREnvelope(np.linspace(-1, 1, 96))
    ir = IRPlayImm(0, env, 1, 0, 0, 0)
    assert str(ir) == "plyi 0 0 0 32767 0 0 0" and ir.duration == 2
    env.envelope_slice = slice(96, 192, 1)
    assert str(ir) == "plyi 0 3 3 32767 0 0 0" and (ir.duration, ir.wait_time) == (96, 5)


def test_play_text_operand_stays_text():
    ir = IRPlayImm("f0", envelope(), 1, "b", 0, 0)
    assert str(ir) == "plyi f0 0 0 32767 b 0 0"


PLAY_VALUES = [0, 1, -1, 3, 0.001, 0.5, 1.0, 2.5e8, 1e8, 5e7, -1e8, np.pi, -np.pi / 2, 3 * np.pi / 2048,
               1e300, -1e300, 2 ** 70, math.nan, math.inf]


@pytest.mark.parametrize("value", PLAY_VALUES)
@pytest.mark.parametrize("wrap", list(WRAPPERS))
def test_play_paths_agree(value, wrap):
    v = WRAPPERS[wrap](value)
    env = envelope(64, 320)
    for args in ((v, env, 1, 0, 0, 0), (0, env, v, 0, 0, 0), (0, env, 1, v, 0, 0), (0, env, 1, 0, v, 0),
                 (0, env, 1, 0, 0, v)):
        assert outcome(lambda: str(IRPlayImm(*args))) == outcome(lambda: ref_play("plyi", *args))


@pytest.mark.parametrize("start, stop", [(0, 2), (64, 320), (-64, -1), (2 ** 70, 2 ** 70 + 64), (0.0, 64.0),
                                         (16.5, 100), (0, 2 ** 63)])
@pytest.mark.parametrize("wrap", ["plain", "subclass", "numpy"])
def test_play_slice_paths_agree(start, stop, wrap):
    s, e = WRAPPERS[wrap](start), WRAPPERS[wrap](stop)
    env = envelope(s, e)
    ir = IRPlayImm(0, env, 1, 0, 0, 0)
    assert outcome(lambda: str(ir)) == outcome(lambda: ref_play("plyi", 0, env, 1, 0, 0, 0))
    assert outcome(lambda: ir.wait_time) == outcome(lambda: 2 + (e - s) // 32)
    assert outcome(lambda: ir.duration) == outcome(lambda: int(e - s))


# ---- waveform-memory load and play ----

def wave(samples, offset=0, step=32768):
    return SimpleNamespace(waveform=np.zeros(samples), step=step, offset=offset)


@pytest.mark.parametrize("samples, pre_load, fifo_id, play_text, load_text, wait_time", [
    (1000, False, 0, "plyiddr 0, 2000, 1, 0, 0, 0, 0, 0", "lodiddr 0, 2000, 1, 0", 3),
    (16484, True, 1, "plyiddr 32768, 200, 1, 0, 0, 1, 1, 0", "lodiddr 0, 32768, 1, 1", 64),
    (16484, False, 0, "plyiddr 0, 200, 2, 0, 0, 0, 0, 0", "lodiddr 0, 32768, 1, 0", 64),
    (16384, True, 0, "plyiddr 32768, 32768, 0, 0, 0, 0, 1, 0", "lodiddr 0, 32768, 1, 0", 64),
    (16385, False, 0, "plyiddr 0, 2, 2, 0, 0, 0, 0, 0", "lodiddr 0, 32768, 1, 0", 64),
    (0, False, 0, "plyiddr 0, 32768, 0, 0, 0, 0, 0, 0", "lodiddr 0, 32768, 1, 0", 0),
    (40000, False, 0, "plyiddr 0, 14464, 3, 0, 0, 0, 0, 0", "lodiddr 0, 32768, 1, 0", 156),
])
def test_ddr_pages(samples, pre_load, fifo_id, play_text, load_text, wait_time):
    w = wave(samples)
    play = IRPlayDDRImm(w, kernel=Kernel())
    load = IRLoadDDRImm(w, kernel=Kernel())
    play.pre_load, play.fifo_id, load.fifo_id = pre_load, fifo_id, fifo_id
    assert str(play) == play_text and str(load) == load_text
    assert (play.wait_time, play.duration, play.overhead) == (wait_time, samples, 2)
    assert (load.wait_time, load.overhead) == (6, 2)


@pytest.mark.parametrize("wave_delay, mode, delay, new_mode", [
    (1e-7, 3, 25, 3),
    (4e-9, 2, 0, 0),
    (6e-9, 2, 0, 0),
    (8e-9, 2, 2, 2),
    (8e-9, 0x1FF, 2, 0xFF),
    (-4e-9, 3, -1, 1),
    (0, 0x106, 0, 4),
])
def test_ddr_delay_and_mode(wave_delay, mode, delay, new_mode):
    play = IRPlayDDRImm(wave(1000, offset=64), kernel=Kernel())
    play.wave_delay, play.mode, play.trig_source = wave_delay, mode, 2
    text = f"plyiddr 64, 2000, 1, {delay}, {new_mode}, 0, 0, 2"
    assert str(play) == text and play.mode == new_mode
    assert str(play) == text and play.mode == new_mode


def test_ddr_defaults_and_real_waveform():
    w = IRArbWaveform("w", np.zeros(100))
    play, load = IRPlayDDRImm(w), IRLoadDDRImm(wave=w)
    assert (play.wave_delay, play.b_width, play.mode, play.fifo_id, play.trig_source, play.pre_load,
            play.wait_trig) == (0, 2, 0, 0, 0, False, False)
    assert (load.b_width, load.fifo_id) == (2, 0) and load.wave is w and play.wave is w
    assert play.sim_data() is w.waveform and play.sim_data(1, 2, x=3) is w.waveform
    assert play.duration == 100 and play.sim_ir_type == SimulationIR.SimIRType.NORMAL
    w.offset = 4096
    assert str(load) == "lodiddr 4096, 200, 1, 0"
    # the play needs the kernel's compile parameters
    for read in (str, lambda ir: ir.wait_time):
        with pytest.raises(AttributeError):
            read(play)
    play.kernel = Kernel(drop=["da_srate", "base_clock"])
    assert str(play) == "plyiddr 4096, 200, 1, 0, 0, 0, 0, 0" and play.wait_time == 0
    play.b_width = 4
    assert str(play) == "plyiddr 4096, 400, 1, 0, 0, 0, 0, 0"
    with pytest.raises(TypeError):
        IRPlayDDRImm()
    with pytest.raises(TypeError):
        IRLoadDDRImm(w, 1)


@pytest.mark.parametrize("params", [
    {"da_srate": 4e9}, {"base_clock": 6.4e-8}, {"da_srate": 8 * 10 ** 9, "base_clock": 3.2e-8},
    {"da_srate": 1e8}, {"base_clock": 0}, {"da_srate": 2e9, "base_clock": 1.6e-8},
])
@pytest.mark.parametrize("wave_delay", [0, 1e-7, 4e-9, 8e-9, -4e-9, 3e-6, math.nan, math.inf])
@pytest.mark.parametrize("wrap", ["plain", "subclass", "numpy", "decimal"])
def test_ddr_paths_agree(params, wave_delay, wrap):
    kernel = Kernel(**params)

    def ref(w, b_width, delay_s, mode, pre_load, fifo_id, trig_source):
        nbytes = w.waveform.size * b_width
        step = w.step
        last = nbytes % step or step
        times = math.ceil(nbytes / step)
        p = kernel.compile_params
        srate = round(p.get("da_srate", 8e9) * 1e-9)
        clock = round(p.get("base_clock", 3.2e-8) * 1e9)
        unit = round(clock / srate)
        delay = int(delay_s * 1e9 // unit)
        delay = 0 if delay == 1 else delay
        mode &= 253 if delay <= 1 else 255
        ops = [w.offset + step, last, times - 1] if pre_load else [w.offset, last, times]
        ops += [delay, mode, fifo_id, 1 if pre_load else 0, trig_source]
        return "plyiddr " + ", ".join(str(o) for o in ops)

    w = wave(20000, offset=WRAPPERS[wrap](128))
    play = IRPlayDDRImm(w, kernel=kernel)
    play.wave_delay = WRAPPERS[wrap](wave_delay)
    play.mode = WRAPPERS[wrap](7)
    play.b_width = WRAPPERS[wrap](2)
    play.trig_source = WRAPPERS[wrap](1)
    assert outcome(lambda: str(play)) == outcome(lambda: ref(w, play.b_width, play.wave_delay, WRAPPERS[wrap](7),
                                                              False, 0, play.trig_source))
    play.pre_load = 1
    assert outcome(lambda: str(play)) == outcome(lambda: ref(w, play.b_width, play.wave_delay, WRAPPERS[wrap](7),
                                                              True, 0, play.trig_source))
    assert outcome(lambda: play.wait_time) == outcome(
        lambda: 20000 // round(kernel.compile_params["da_srate"] * kernel.compile_params["base_clock"]))


# ---- capture ----

@pytest.mark.parametrize("fre, acq, delay, play, flags, text, wait_time, duration", [
    (list(range(8)), 1.024e-6, 0, 1.024e-6, (), "capi 0b11111111 256 0 256 0b0111", 257, 8192),
    ([0, 2], 2.048e-6, 1e-7, 1e-6, (), "capi 0b00000101 512 25 250 0b0111", 538, 17184),
    ([0], 1e-6, 2e-8, 1.2e-6, (), "capi 0b00000001 250 5 300 0b0111", 301, 9600),
    ([8, -1, 3], 4.096e-6, 1, 0, (), "capi 0b00001000 1024 250000000 0 0b0111", 250001025, 8000032768),
    ([], 2e-9, 6e-9, 1e-8, (False, False, False, False), "capi 0b00000000 0 2 2 0b0000", 3, 80),
    ([1, 1, 7], 0, 0, 0, (True, True, True, True), "capi 0b10000010 0 0 0 0b1111", 1, 0),
    ([5], -1e-8, 0, -4e-9, (1, 0, 1, 0), "capi 0b00100000 -2 0 -1 0b0101", 0, -32),
])
def test_capture(fre, acq, delay, play, flags, text, wait_time, duration):
    ir = IRCapture(fre, acq, delay, play, *flags, kernel=Kernel())
    assert str(ir) == text
    assert (ir.wait_time, ir.duration, ir.overhead) == (wait_time, duration, 1)
    assert type(ir.acq_width) is float and ir.fre is fre
    assert ir.sim_ir_type == SimulationIR.SimIRType.NORMAL


def test_capture_fields_and_rates():
    fre = [0, 1]
    ir = IRCapture(fre, 1e-6, 0, 2e-6, double_fre_mode=True)
    assert (ir.acq_width, ir.delay_width, ir.play_width, ir.para) == (1e-6, 0.0, 2e-6, 0b1111)
    assert type(ir.delay_width) is float
    with pytest.raises(AttributeError):
        ir.duration
    ir.kernel = Kernel(drop=["ad_srate"])
    assert ir.duration == 8000
    ir.kernel = Kernel(ad_srate=2e9)
    assert ir.duration == 4000
    assert IRCapture([0], 0, 0, 0, 3, 0, 0, 0).para == 3   # flags are shifted unchanged


@pytest.mark.parametrize("args, error, message", [
    (([0], 4.096e-6 * (1 + 2 ** -52), 0, 0), AssemblyError,
     ("Acquisition width 4.096000000000001e-06 s (4.096 µs) is longer than a capture takes: at most 4.096e-06 s "
      "(4.096 µs); split it into several captures",)),
    (([0], 5e-6, 0, 5e-6), AssemblyError,
     ("Acquisition width 5e-06 s (5 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs); split it "
      "into several captures",)),
    (([0], 0, 0, 4.1e-6), AssemblyError,
     ("Play width 4.1e-06 s (4.1 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs); split it into "
      "several captures",)),
    (((0,), 0, 0, 0), TypeError, "Argument 'freq_list' has incorrect type (expected list, got tuple)"),
    ((None, 0, 0, 0), TypeError, "Argument 'freq_list' has incorrect type (expected list, got NoneType)"),
    (("x", "1", 0, 0), TypeError, None),   # the widths are converted first
    (([0], 0, None, 0), TypeError, None),
    (([0], 0, 0), TypeError, None),
])
def test_capture_refusals(args, error, message):
    with pytest.raises(error) as info:
        IRCapture(*args)
    if isinstance(message, tuple):
        assert info.value.args == message
    elif message is not None:
        assert str(info.value) == message


def test_capture_list_subclass_refused_and_limits_exact():
    class L(list):
        pass

    with pytest.raises(TypeError, match="got L"):
        IRCapture(L(), 0, 0, 0)
    assert str(IRCapture([0], 4.096e-6, 0, 4.096e-6)).startswith("capi 0b00000001 1024 0 1024")
    assert issubclass(AssemblyError, RuntimeError)


@pytest.mark.parametrize("fre, error", [([1.5], TypeError), (["a"], TypeError), ([None], TypeError)])
def test_capture_mask_errors(fre, error):
    ir = IRCapture(fre, 0, 0, 0)
    with pytest.raises(error):
        str(ir)


def test_capture_nan_width():
    ir = IRCapture([0], math.nan, 0, 0, kernel=Kernel())
    assert IRCapture([0], 1e-6, math.nan, 1e-6).acq_width == 1e-6
    for read in (str, lambda ir: ir.wait_time, lambda ir: ir.duration):
        with pytest.raises(ValueError):
            read(ir)


def ref_mask(fre):
    mask = 0
    for n in fre:
        if 0 <= n < 8:
            mask |= 1 << n
    return mask


@pytest.mark.parametrize("fre", [[0, 2], [7, 7, 8, -1], [True, 3], [np.int64(4), IntSub(6)], [2 ** 70, -(2 ** 70), 1],
                                 [1.0], [Decimal(3)], [Fraction(5, 1)], [np.uint8(9)]])
def test_mask_paths_agree(fre):
    def ref_capi():
        return f"capi 0b{ref_mask(fre):08b} 0 0 0 0b0111"

    for got, ref in ((outcome(lambda: str(IRCapture(fre, 0, 0, 0))), outcome(ref_capi)),
                     (outcome(lambda: str(IRPth(fre, 1))), outcome(lambda: f"pth {hex(ref_mask(fre))} 1"))):
        if ref[0] == "raised":  # the interpreter's class; the message names the entry and the range
            assert got[:2] == ref[:2] and got[2].startswith("the channel %r is no channel number" % fre[0])
        else:
            assert got == ref


# ---- judgement set-up ----

@pytest.mark.parametrize("fre, rotation, threshold, prot, pth", [
    (list(range(8)), 1 + 0j, 100, "prot 0xff 1.0 0.0", "pth 0xff 100"),
    ([0, 2], 0.5 - 0.25j, -3, "prot 0x5 0.5 -0.25", "pth 0x5 -3"),
    ([], 2, 12.5, "prot 0x0 2 0", "pth 0x0 12.5"),
    ([8, -1, 3], 1e-5j, 2 ** 70, "prot 0x8 0.0 1e-05", f"pth 0x8 {2 ** 70}"),
    (range(3), Fraction(1, 3), "t", "prot 0x7 1/3 0", "pth 0x7 t"),
    ((4,), np.complex128(1.5 + 2j), np.int16(-7), "prot 0x10 1.5 2.0", "pth 0x10 -7"),
])
def test_judgement_texts(fre, rotation, threshold, prot, pth):
    kernel = Kernel()
    p, t = IRProt(fre, rotation, kernel=kernel), IRPth(fre, threshold)
    assert (str(p), str(t)) == (prot, pth)
    assert (p.overhead, p.wait_time, p.real_wait_time, t.overhead, t.wait_time, t.real_wait_time) == (1, 6, 6, 1, 6, 6)
    assert p.fre is fre and t.fre is fre and t.threshold is threshold and p.kernel is kernel
    assert p.rotation_real == rotation.real and p.rotation_imag == rotation.imag


def test_judgement_keywords_and_errors():
    p = IRProt(freq_list=[1], rotation=1j)
    assert (p.rotation_real, p.rotation_imag) == (0.0, 1.0)
    assert str(IRPth(threshold=5, freq_list=[1])) == "pth 0x2 5"
    with pytest.raises(AttributeError):
        IRProt([0], "1")
    with pytest.raises(TypeError):
        str(IRPth(5, 1))
    with pytest.raises(TypeError):
        str(IRProt([1.5], 1))
    with pytest.raises(AttributeError):
        p.wait_time = 3


@pytest.mark.parametrize("fre, mask", [
    ([0, 2, 7], "0b10000101"),                 # plain ints
    ([3, 2 ** 70, -2 ** 70, 9], "0b00001000"),  # past the 64-bit range or outside 0..7: no channel
    ([1, np.int64(4)], "0b00010010"),           # a number the interpreter compares and shifts
    ([True, 5], "0b00100010"),                  # a bool is channel 1
], ids=["ints", "out-of-range", "numpy-int", "bool"])
def test_capture_channel_mask_of_mixed_entries(fre, mask):
    assert str(IRCapture(fre, 1.024e-6, 0, 1.024e-6)).startswith(f"capi {mask} ")
