"""The limits a kernel meets on its way to machine words, as docs/kernel-language.md states them: the shortest
hardware-loop body, short gaps between plays, the program size and how a sweep fits it, the judgement's
integer ranges, unsigned frequencies, absent waveform names, and replaying the simulator."""
from __future__ import annotations

import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _checkers
from velmora.orvix._ir import IRArbWaveform
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import SimulationKernel, form_kernel

ARRANGE = "Instructions can not arrange"
TOO_MANY = "The number of instructions exceeds 20480"


def outcome(src, *args):
    """'ok' when the kernel compiles to words, else the last line of its error."""
    try:
        _data, text = stagerun(form_kernel(src, args))
        Abi.compile(text)
    except Exception as error:  # the message is what the table below compares
        return str(error).splitlines()[-1]
    return "ok"


def lines_of(src, *args):
    _data, text = stagerun(form_kernel(src, args))
    return [line.split("#")[0].strip() for line in text.splitlines()]


LOOP_WAIT = "def body(w: ov.Var):\n    r: ov.Reg = 0\n    for r in ov.loop(10):\n        ov.wait(1e-6)\n        ov.wait(w)\n"
LOOP_PLAY = ("def body(samples: ov.Var):\n    r: ov.Reg = 0\n    e: ov.Envelope = ov.ins_envelope(samples)\n"
             "    for r in ov.loop(10):\n        ov.wait(1e-6)\n        ov.play_wave(e, 0.5, 0, 0)\n")


@pytest.mark.parametrize("width, passes", [
    (0, True),        # emits nothing: the 1 us wait before it is the last timed statement
    (4e-9, False), (24e-9, False),
    (30e-9, False),   # 7.5 cycles in floating point rounds to 7
    (31e-9, True), (32e-9, True), (40e-9, True),
], ids=lambda v: str(v))
def test_a_loop_bodys_last_wait_lasts_at_least_32_ns(width, passes):
    result = outcome(LOOP_WAIT, width)
    assert (result == "ok") if passes else (ARRANGE in result), result


@pytest.mark.parametrize("samples, passes", [(192, False), (256, True)])
def test_a_loop_bodys_last_play_lasts_at_least_32_ns(samples, passes):
    result = outcome(LOOP_PLAY, np.full(samples, 0.5))
    assert (result == "ok") if passes else (ARRANGE in result), result


GAP = ("def gap(g: ov.Var):\n    e: ov.Envelope = ov.evlp_gaussian(40e-9)\n    ov.wait_for_trigger()\n"
       "    ov.play_wave(e, 0.5, 0, 0)\n    ov.wait(g)\n    ov.play_wave(e, 0.5, 0, 0)\n    ov.wait(1e-6)\n")


@pytest.mark.parametrize("gap, passes", [(0, True), (2e-9, True), (4e-9, False), (6e-9, True), (8e-9, True)],
                         ids=lambda v: str(v))
def test_one_cycle_between_two_envelope_plays_is_refused(gap, passes):
    result = outcome(GAP, gap)
    assert (result == "ok") if passes else (ARRANGE in result), result


ARB_GAP = ("def gap(waves: ov.Var, g: ov.Var):\n    p: ov.ArbWave = ov.init_arbwave(waves, 'pulse')\n"
           "    ov.wait_for_trigger()\n    ov.play_arb(p)\n    ov.wait(g)\n    ov.play_arb(p)\n")
WAVES = {"pulse": np.full(256, 0.5)}


@pytest.mark.parametrize("gap", [4e-9, 6e-9, 7.9e-9], ids=lambda v: str(v))
def test_a_wait_under_8_ns_vanishes_between_waveform_memory_plays(gap):
    plays = [line for line in lines_of(ARB_GAP, WAVES, gap) if line.startswith("plyiddr")]
    assert plays == [line for line in lines_of(ARB_GAP, WAVES, 0) if line.startswith("plyiddr")]
    assert plays != [line for line in lines_of(ARB_GAP, WAVES, 8e-9) if line.startswith("plyiddr")]


def test_the_simulator_still_plays_a_wait_that_vanishes_from_the_program():
    k = SimulationKernel.form_kernel(ARB_GAP, (WAVES, 4e-9))
    active = np.flatnonzero(k.simulator.play_with_trig(8000, 1)[0:8000])
    assert active[-1] == 256 + 32 + 255  # 4 ns is 32 samples


SWEEP = "def sweep(delays: ov.Var):\n    d: ov.Var = 0\n    for d in delays:\n        ov.wait_for_trigger()\n        ov.wait(d)\n"
SHOTS_INSIDE = ("def sweep(delays: ov.Var, shots: ov.Var):\n    d: ov.Var = 0\n    shot: ov.Reg = 0\n"
                "    for d in delays:\n        for shot in ov.loop(shots):\n"
                "            ov.wait_for_trigger()\n            ov.wait(d)\n")
SHOTS_OUTSIDE = ("def sweep(delays: ov.Var, shots: ov.Var):\n    d: ov.Var = 0\n    shot: ov.Reg = 0\n"
                 "    for shot in ov.loop(shots):\n        for d in delays:\n"
                 "            ov.wait_for_trigger()\n            ov.wait(d)\n")


@pytest.mark.parametrize("src, shots, most", [(SWEEP, None, 1860), (SHOTS_INSIDE, 1000, 584),
                                              (SHOTS_OUTSIDE, 1000, 929)],
                         ids=["one shot a point", "shot loop inside", "shot loop outermost"])
def test_how_many_sweep_points_fit_the_program(src, shots, most):
    def args(points):
        return ([1e-6] * points,) if shots is None else ([1e-6] * points, shots)

    assert outcome(src, *args(most)) == "ok"
    assert TOO_MANY in outcome(src, *args(most + 1))


def instruction_count(src, *args):
    """The least limit the size checker lets the kernel's program pass."""
    lo, hi = 0, 10000
    saved = _checkers.IRNumberChecker.max_ir_number
    try:
        while lo < hi:
            mid = (lo + hi) // 2
            _checkers.IRNumberChecker.max_ir_number = mid
            try:
                stagerun(form_kernel(src, args))
                hi = mid
            except Exception as error:
                assert TOO_MANY.replace("20480", str(mid)) in str(error)
                lo = mid + 1
    finally:
        _checkers.IRNumberChecker.max_ir_number = saved
    return lo


def test_filler_counts_and_the_count_is_close_to_the_lines():
    lines = lines_of(SWEEP, [1e-6] * 10)
    assert instruction_count(SWEEP, [1e-6] * 10) == len(lines)
    assert lines.count("nop") > len(lines) // 2


def pairs(count, n_pairs):
    """A kernel of n_pairs trigger waits and waits, in a hardware loop of `count` passes (None: no loop)."""
    pair = "ov.wait_for_trigger()\nov.wait(1e-6)\n" * n_pairs
    if count is None:
        return "def k():\n" + "".join("    " + line + "\n" for line in pair.splitlines())
    return ("def k():\n    r: ov.Reg = 0\n    for r in ov.loop(%d):\n" % count
            + "".join("        " + line + "\n" for line in pair.splitlines()))


@pytest.mark.parametrize("count, cost", [(None, 11), (1, 11), (1000, 22)], ids=["no loop", "1 pass", "1000 passes"])
def test_a_hardware_loop_body_counts_twice(count, cost):
    assert instruction_count(pairs(count, 3)) - instruction_count(pairs(count, 2)) == cost


def test_an_envelope_made_in_a_loop_body_is_stored_twice():
    src = ("def k(samples: ov.Var):\n    r: ov.Reg = 0\n    e: ov.Envelope = ov.ins_envelope(samples)\n"
           "    for r in ov.loop(10):\n        e = ov.ins_envelope(samples)\n        ov.wait_for_trigger()\n"
           "        ov.play_wave(e, 0.5, 0, 0)\n        ov.wait(1e-6)\n")
    k = form_kernel(src, (np.full(320, 0.5),))
    assert sum(type(i).__name__ == "IREnvelope" for i in k.instruction_list) == 3  # the declaration, two copies
    # the declaration's 32 samples and one copy of 65536 fit 131072; two copies do not
    for count, fits in ((1, True), (10, False)):
        big = form_kernel(src.replace("ov.loop(10)", f"ov.loop({count})").replace(
            "e: ov.Envelope = ov.ins_envelope(samples)", "e: ov.Envelope = ov.ins_envelope(samples[:32])"),
            (np.full(65536, 0.5),))
        if fits:
            stagerun(big)
        else:
            with pytest.raises(Exception, match="The total length of the envelope is more than 131072 points"):
                stagerun(big)


JUDGE = "def j(rot: ov.Var, th: ov.Var):\n    ov.set_judge(rot, th)\n    ov.wait_for_trigger()\n"


@pytest.mark.parametrize("rotation, threshold, expected", [
    (1, 100, ["prot 0xff 1 0", "pth 0xff 100"]),                       # no scale: the values as given
    (-2 ** 31 + 1j * (2 ** 31 - 1), -999999999999999999,
     ["prot 0xff -2147483648 2147483647", "pth 0xff -999999999999999999"]),
    (1, 2.0, ["prot 0xff 1 0", "pth 0xff 2"]),                         # a whole float is its number
    (1, 2.7, "ov.set_judge: the threshold 2.7 is not a whole number"),  # a fraction is refused, not cut
    (2 ** 31, 0, 'the rotation part 2147483648 is out of range: "prot" takes -2147483648 to 2147483647'),
    (0.5, 0, "the rotation part 0.5 of \"prot 0xff 0.5 0.0\" is not a whole number"),
    (1, 10 ** 18, "is out of range: \"pth\" takes -999999999999999999 to 999999999999999999"),
], ids=["plain", "extremes", "whole float", "fraction", "rotation too large", "rotation not whole", "threshold too large"])
def test_the_judgements_integer_ranges(rotation, threshold, expected):
    if isinstance(expected, list):
        lines = lines_of(JUDGE, rotation, threshold)
        assert [line for line in lines if line.startswith(("prot", "pth"))] == expected
    else:
        assert expected in outcome(JUDGE, rotation, threshold)


CHANNELS = "def c():\n    r: ov.Reg = 1\n    {statement}\n    ov.wait_for_trigger()\n"


@pytest.mark.parametrize("statement, expected", [
    # channel numbers (frequency channels 0 to 7): those in range select their channels, an empty list none;
    # one outside is refused (tests/pipeline/test_pipeline_number_arguments.py)
    ("ov.set_judge(1, 100, [7, 0])", ["prot 0x81 1 0", "pth 0x81 100"]),
    ("ov.set_judge(1, 100, [])", ["prot 0x0 1 0", "pth 0x0 100"]),
    ("ov.capture(1.024e-6, 0, 1e-6, [7, 0, 3])", ["capi 0b10001001 256 0 250 0b0111"]),
    ("ov.capture(1.024e-6, 0, 1e-6, [])", ["capi 0b00000000 256 0 250 0b0111"]),
    # channel names (IO channels CH1 to CH8): refused at the line, the name and the allowed names given
    ('ov.init_trigger_conf(0, 8e-7, 10, 2e-4, ["CH9"])', 'IO channel "CH9" is out of CH1-CH8'),
    ('ov.trigger("CH9")', 'IO channel "CH9" is out of CH1-CH8'),
    ('ov.count_start("CH0")', 'IO channel "CH0" is out of CH1-CH8'),
    ('ov.count_stop("CH9")', 'IO channel "CH9" is out of CH1-CH8'),
    ('ov.load(r, "CH9")', 'IO channel "CH9" is out of CH1-CH8'),
], ids=["judge 7 0", "judge none", "capture 7 0 3", "capture none",
        "trigger conf CH9", "trigger CH9", "count start CH0", "count stop CH9", "load CH9"])
def test_channels_outside_the_instrument(statement, expected):
    src = CHANNELS.format(statement=statement)
    if isinstance(expected, list):
        assert outcome(src) == "ok"
        assert [line for line in lines_of(src) if line.startswith(("prot", "pth", "capi"))] == expected
    else:
        with pytest.raises(ValueError, match=expected) as error:
            stagerun(form_kernel(src))
        assert "line 3" in str(error.value) and statement in str(error.value)


@pytest.mark.parametrize("statement", ["f: ov.Frame = ov.init_frame(0 - 5e6, 0)",
                                       "ov.play_wave(e, 0.5, 0 - 5e6, 0)", "ov.play_wave(e, 0.5, 5e6, 0 - 1)"],
                         ids=["frame frequency", "play frequency", "play phase"])
def test_a_negative_frequency_or_phase_is_refused_at_its_line(statement):
    src = ("def k():\n    e: ov.Envelope = ov.evlp_gaussian(40e-9)\n    ov.wait_for_trigger()\n"
           f"    {statement}\n")
    with pytest.raises(Exception, match="is out of range") as error:
        stagerun(form_kernel(src))
    assert "line 4" in str(error.value)


def test_a_lower_sideband_is_written_as_8_ghz_less_the_frequency():
    def word(freq):
        src = f"def k():\n    f: ov.Frame = ov.init_frame({freq!r}, 0)\n    ov.wait_for_trigger()\n"
        return int(next(line for line in lines_of(src) if line.startswith("fmsi")).split()[2])

    assert word(8e9 - 5e6) == 2 ** 32 - word(5e6)


def test_an_absent_waveform_name_is_65536_zeros_and_listed_and_samples_are_not_checked():
    src = ("def k(waves: ov.Var):\n    a: ov.ArbWave = ov.init_arbwave(waves, 'pulse')\n"
           "    b: ov.ArbWave = ov.init_arbwave(waves, 'plse')\n    ov.wait_for_trigger()\n"
           "    ov.play_arb(a)\n    ov.play_arb(b)\n")
    k = form_kernel(src, ({"pulse": np.full(256, 1.5)},))
    waves = {w.name: w.waveform for w in k.instruction_list if isinstance(w, IRArbWaveform)}
    assert waves["plse"].shape == (65536,) and not waves["plse"].any()
    names, text = stagerun(k)
    assert names == ["pulse", "plse"]
    Abi.compile(text)


TWO_PULSES = ("def two(waves: ov.Var):\n    p: ov.ArbWave = ov.init_arbwave(waves, 'pulse')\n"
              "    ov.wait_for_trigger()\n    ov.play_arb(p)\n    ov.wait(100e-9)\n    ov.play_arb(p)\n")


@pytest.mark.parametrize("replay", ["parse", "reset and analyze"])
def test_a_second_view_continues_the_walk_and_a_replay_starts_it_again(replay):
    k = SimulationKernel.form_kernel(TWO_PULSES, (WAVES,))
    first = k.simulator.play_with_trig(8000, 1)[0:8000]
    assert np.count_nonzero(first) == 512
    assert not k.simulator.play_with_trig(8000, 1)[0:8000].any()  # the walk is at its end
    if replay == "parse":
        k.parse()
    else:
        k.simulator.reset()
        k.simulator.analyze()
    assert np.array_equal(k.simulator.play_with_trig(8000, 1)[0:8000], first)
