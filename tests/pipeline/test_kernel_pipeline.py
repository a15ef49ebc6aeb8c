"""Kernels written in the kernel language, along the whole road: the walk, the default passes of the kernel
(`stagerun`), the assembler (`Abi.compile`), and the samples a simulating kernel gives."""
from __future__ import annotations

import textwrap

import numpy as np
import pytest

from jump_landing import assert_jumps_land
from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.arange(1.0, 65.0), "b": -np.arange(1.0, 33.0)}


def lines_of(text):
    return [line.split("#")[0].strip() for line in text.split("\n") if line.strip()]


def ops(text):
    return [line.split(" ")[0] for line in lines_of(text)]


def road(src, cls=kmod.Kernel, args=(WAVES,)):
    """Parse, run the default passes and assemble: (kernel, program text, words)."""
    k = cls.form_kernel(textwrap.dedent(src), args)
    _data, text = stagerun(k)
    words = Abi.compile(text)
    assert_jumps_land(text)
    return k, text, words


PLAYS = """
def plays(waves: ov.Var, gain: ov.Var = 0.5):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    f: ov.Frame = ov.init_frame(1e8, 0)
    r: ov.Reg = 0
    i: ov.Var = 0
    ov.wait_for_trigger()
    ov.play_wave(e, gain)
    r = ov.capture(1.024e-6, 0, 1.024e-6)
    if r == 1:
        ov.play_wave(e, 0.25)
    elif r == 2:
        ov.wait(8e-9)
    else:
        ov.wait(4e-9)
    for i in range(3):
        ov.play_wave(e, (i + 1) * 0.1)
        ov.wait(1e-7)
    for r in ov.loop(4):
        ov.wait(1e-7)
"""


def test_plays_branches_and_loops_compile_to_words():
    k, text, words = road(PLAYS)
    o = ops(text)
    assert o.count("plyi") == 5  # the first play, the then-arm's, three of the sweep
    assert o.count("beqi") == 2  # the if and the elif
    assert o.count("jali") == 3  # their two inside jumps and the closing jump
    assert o.count("capi") == 1 and o.count("jmov") == 1 and o.count("movi") == 1
    loop = next(line for line in lines_of(text) if line.startswith("lopi"))
    assert loop.split(" ")[1] == "3"
    assert len(words) % 8 == 0 and len(words) >= 8 * len(o)


TRIGGER_BRANCH = """
def branch(waves: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    v: ov.ArbWave = ov.init_arbwave(waves, 'b')
    ov.wait_for_trigger()
    if ov.ever_triggered():
        ov.play_arb(w)
    else:
        ov.play_arb(v)
    ov.wait(1e-7)
"""


def test_trigger_branch_with_waveform_memory_plays():
    k, text, words = road(TRIGGER_BRANCH)
    o = ops(text)
    assert o.count("plyiddr") == 2 and o.count("lodiddr") == 2 and o.count("elw") == 1
    assert o.index("lodiddr") < o.index("elw") < o.index("plyiddr")


def test_trigger_branch_refuses_a_declared_register_zero():
    src = TRIGGER_BRANCH.replace("    ov.wait_for_trigger()", "    r: ov.Reg = 0\n    ov.wait_for_trigger()")
    with pytest.raises(kmod.KernelParseError, match="register 0"):
        kmod.Kernel.form_kernel(textwrap.dedent(src), (WAVES,))


ROAD = """
def road(waves: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    r: ov.Reg = 0
    i: ov.Var = 0
    ov.wait_for_trigger()
    ov.play_arb(w)
    r = ov.capture(1.024e-6, 0, 1.024e-6)
    if r == 1:
        ov.play_arb(w)
    else:
        ov.wait(4e-9)
    for i in range(2):
        ov.wait((i + 1) * 8e-9)
    for r in ov.loop(3):
        ov.play_arb(w)
"""


def test_simulated_samples_of_the_road_kernel():
    k, text, words = road(ROAD, cls=kmod.SimulationKernel)
    samples = k.simulator.play_with_trig(100000, 1)[0:12000]
    # Worked out from the durations at 8e9 samples/s: play 64; capture 1.024 us = 8192; its settling wait
    # 120 ns = 960; then-arm play 64; else-arm wait 4 ns = 32; closing wait 32; sweep waits 64 and 128;
    # the hardware loop plays three times (the first pass ahead of its label).
    starts = [0, 64 + 8192 + 960]
    after_branch = starts[1] + 64 + 32 + 32
    loop_at = after_branch + 64 + 128
    starts += [loop_at, loop_at + 64, loop_at + 128]
    expected = np.zeros(12000)
    for s in starts:
        expected[s:s + 64] = WAVES["a"]
    assert np.array_equal(samples, expected)
    assert ops(text).count("plyiddr") == 4  # the first play, the then-arm, the pre-loop copy and the loop body


ENDLESS = """
def forever(waves: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    while True:
        ov.wait_for_trigger()
        ov.play_arb(w)
        ov.wait(1e-7)
"""


def test_endless_loop_plays_at_every_trigger():
    k, text, words = road(ENDLESS, cls=kmod.SimulationKernel)
    samples = k.simulator.play_with_trig(2000, 3)[0:4064]
    expected = np.zeros(4064)
    for t in (0, 2000, 4000):
        expected[t:t + 64] = WAVES["a"]
    assert np.array_equal(samples, expected)
    assert ops(text).count("jali") >= 2  # the jump into the loop and the jump back


def test_decorated_kernel_returns_its_list_and_simulates():
    @kmod.kernel
    def decorated(waves: ov.Var):  # noqa: F821 - kernel source, never run as Python
        w: ov.ArbWave = ov.init_arbwave(waves, 'a')  # noqa: F821
        ov.wait_for_trigger()  # noqa: F821
        ov.wait(8e-9)  # noqa: F821
        ov.play_arb(w)  # noqa: F821

    irs = decorated(WAVES)
    play = irs[-1]
    assert play.line == 6  # the decorator line is line 1
    samples = play.kernel.simulator.play_with_trig(1000, 1)[0:200]
    expected = np.zeros(200)
    expected[64:128] = WAVES["a"]
    assert np.array_equal(samples, expected)
