"""Nested run-time loops along the whole road: each loop counts on the loop register of its nesting depth, in
the program words as in the simulated samples, and a simulated nest of loops ends."""
from __future__ import annotations

import textwrap

import numpy as np
import pytest

from jump_landing import assert_jumps_land, first_words
from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.arange(1.0, 65.0)}
MNEMONICS = ["lopi", "lopid", "lopit", "lopiq"]


def nest(*counts, inner="ov.play_arb(w)", after=""):
    """A kernel whose run-time loops nest in the order of `counts` around `inner`, then the lines of `after`."""
    lines = ["def nest(waves: ov.Var):", "    w: ov.ArbWave = ov.init_arbwave(waves, 'a')", "    r: ov.Reg = 0",
             "    ov.wait_for_trigger()"]
    for depth, n in enumerate(counts):
        lines.append("    " * (depth + 1) + f"for r in ov.loop({n}):")
    lines += ["    " * (len(counts) + 1) + line for line in inner.split("\n")]
    lines += ["    " + line for line in textwrap.dedent(after).split("\n") if line.strip()]
    return "\n".join(lines) + "\n"


def road(src):
    k = kmod.SimulationKernel.form_kernel(src, (WAVES,))
    _data, text = stagerun(k)
    words = Abi.compile(text)
    assert_jumps_land(text)
    return k, text, words


def loop_words(text, words):
    """(mnemonic, count, loop register byte, opcode byte) of every loop statement, in program order."""
    lines = [line.split("#")[0].strip() for line in text.split("\n")]
    out = []
    for line, start in zip(lines, first_words(text)):
        if line.startswith("lop"):
            word = words[8 * (3 + start):8 * (4 + start)]  # three header words first
            out.append((line.split(" ")[0], int.from_bytes(word[0:4], "little"), word[6], word[7]))
    return out


def plays(k, samples=200_000):
    """How many times the waveform starts in the simulated samples; the walk must have ended before their end."""
    out = k.simulator.play_with_trig(10 ** 7, 1)[0:samples]
    assert k.simulator.kvxc.idle, "the simulated program did not end"
    return int(np.count_nonzero(out == WAVES["a"][0]))


@pytest.mark.parametrize("counts, expected", [((3, 4), 12), ((2, 2, 2), 8), ((2, 3, 2, 2), 24)])
def test_nested_loops_play_their_product_and_end(counts, expected):
    k, _text, _words = road(nest(*counts))
    assert plays(k) == expected


@pytest.mark.parametrize("src, loops", [
    (nest(3, 4), [("lopid", 3, 0x10), ("lopid", 3, 0x10), ("lopi", 2, 0x00)]),
    (nest(2, 2, 2), [("lopit", 1, 0x20), ("lopit", 1, 0x20), ("lopid", 1, 0x10)] * 2 + [("lopi", 1, 0x00)]),
    (nest(3, 4, after="for r in ov.loop(2):\n    ov.play_arb(w)"),
     [("lopid", 3, 0x10), ("lopid", 3, 0x10), ("lopi", 2, 0x00), ("lopi", 1, 0x00)]),
])
def test_the_words_carry_the_loop_register(src, loops):
    _k, text, words = road(src)
    assert [(m, count, reg) for m, count, reg, _op in loop_words(text, words)] == loops
    assert {op for *_rest, op in loop_words(text, words)} == {0x33}


def test_a_loop_after_a_nested_pair_plays_on_register_0():
    k, _text, _words = road(nest(3, 4, after="for r in ov.loop(2):\n    ov.play_arb(w)"))
    assert plays(k) == 12 + 2


def test_a_compile_time_loop_is_no_level():
    k, text, words = road(nest(2, inner="for i in range(2):\n    ov.play_arb(w)")
                          .replace("    r: ov.Reg = 0", "    r: ov.Reg = 0\n    i: ov.Var = 0"))
    assert [m for m, *_rest in loop_words(text, words)] == ["lopi"]
    assert plays(k) == 4


def test_a_trigger_branch_between_two_loops_keeps_the_depth():
    src = textwrap.dedent("""\
        def nest(waves: ov.Var):
            w: ov.ArbWave = ov.init_arbwave(waves, 'a')
            n: ov.Int = 1
            ov.wait_for_trigger()
            for n in ov.loop(2):
                if ov.ever_triggered():
                    for n in ov.loop(3):
                        ov.play_arb(w)
                ov.wait(1e-7)
        """)
    k = kmod.Kernel.form_kernel(src, (WAVES,))
    loops = [i for i in k.instruction_list if type(i).__name__ == "IRNativeLoop"]
    assert [(lp.loop_reg, lp.line) for lp in loops] == [(1, 7), (1, 7), (0, 5)]


def test_four_levels_compile_and_a_fifth_is_refused_at_its_line():
    _k, text, words = road(nest(2, 2, 2, 2))
    assert {m for m, *_rest in loop_words(text, words)} == set(MNEMONICS)
    with pytest.raises(kmod.KernelParseError) as info:
        kmod.Kernel.form_kernel(nest(2, 2, 2, 2, 2), (WAVES,))
    assert str(info.value).startswith('in kernel nest, line 9, "for r in ov.loop(2):')
    assert "at most four hardware loops may nest" in str(info.value)


@pytest.mark.parametrize("counts, loops", [
    ((3, 4), ["lopid", "lopid", "lopi"]),
    ((2, 2, 2), ["lopit", "lopit", "lopid"] * 2 + ["lopi"]),
])
def test_nested_loops_on_the_immediate_play_route_pass_the_timing_checks(counts, loops):
    # the loop instructions of a nest stand in a row; the checks of the default passes find room for all of them
    src = nest(*counts, inner="ov.play_wave(e, 0.5)\nov.wait(1e-7)").replace(
        "    w: ov.ArbWave = ov.init_arbwave(waves, 'a')",
        "    e: ov.Envelope = ov.ins_envelope(np.ones(64))\n    f: ov.Frame = ov.init_frame(1e8, 0)")
    _k, text, words = road(src)
    assert [m for m, *_rest in loop_words(text, words)] == loops
    assert "plyiddr" not in text
