"""Kernel lists through the whole default pass pipeline (rules, checkers, optimisers, translator) and the
assembler: the program text, its data table, and machine words in which every jump lands on the first word of
its target."""
import numpy as np
import pytest

from doubles import KernelDouble
from ir_lists import DEFAULT_RULES
from jump_landing import assert_jumps_land, first_words
from velmora.compiler.assembler import Abi
from velmora.orvix import _checkers, _ir, _optimizations, _rules, _translate
from velmora.orvix._stagerun import stagerun

CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


def compile_kernel(items):
    """stagerun on a kernel with the default pass parameters; (kernel, data table, text, lines)."""
    kernel = KernelDouble(items, pass_params={
        "rules": [getattr(_rules, n) for n in DEFAULT_RULES],
        "checkers": [getattr(_checkers, n) for n in CHECKERS],
        "optimizers": [_optimizations.JumpImmOptimizer, _optimizations.PlyiAmpOptimizer,
                       _optimizations.PlayDDROptimizer],
        "translate": _translate.NormalTranslator})
    data, text = stagerun(kernel)
    assert kernel.errors == [[]]
    return kernel, data, text, [line.split("#")[0].strip() for line in text.split("\n")]


def notes(text):
    return [int(line.rsplit(" ", 1)[1]) for line in text.split("\n")]


def mnemonics(lines):
    return [line.split(" ")[0] for line in lines]


def envelope():
    return _ir.IREnvelope(np.zeros(64))


def play(env, amp=0.5):
    return _ir.IRPlayImm(0, env, amp, 0, 1e8, 0)


def capture():
    return _ir.IRCapture([1e8], 1.024e-6, 0.0, 1.024e-6, False, True, False, False)


def target(line):
    return int(line.rsplit("$", 1)[1])


def test_the_walkthrough_runs_from_0_to_24_with_the_play_at_13_and_14():
    env = envelope()
    kernel, data, text, lines = compile_kernel([env, _ir.IRFrame(1e6, 0, 0), _ir.IRWaitTrig(), play(env)])
    assert mnemonics(lines) == (["nop"] * 3 + ["fmsi"] + ["nop"] * 4 + ["wtg"] + ["nop"] * 3 + ["plyi"]
                                + ["nop"] * 2 + ["jali"] + ["nop"] * 3 + ["stop"] + ["nop"] * 3)
    assert notes(text) == list(range(0, 4)) + list(range(5, 14)) + list(range(15, 25))
    assert lines[12].startswith("plyi 0 0 2 16384 ") and lines[15] == "jali $0"
    assert data.dtype == np.float64 and data.size == 0
    words = assert_jumps_land(text)
    assert len(words) == 8 * (3 + 25)
    # the program head's index is in the kernel's map, and every line's note is in it
    assert set(notes(text)) <= set(kernel.instr_target_map.values())


def test_a_trigger_wait_group_with_plays_and_captures():
    env = envelope()
    items = [env, _ir.IRFrame(1e8, 0, 0),
             _ir.IRWaitTrig(), play(env), capture(),
             _ir.IRWaitTrig(), play(env, 0.25), _ir.IRWait(1e-7), capture()]
    kernel, data, text, lines = compile_kernel(items)
    assert [m for m in mnemonics(lines) if m != "nop"] == ["fmsi", "wtg", "plyi", "capi", "witi", "wtg", "plyi",
                                                          "witi", "capi", "witi", "jali", "stop"]
    starts = first_words(text)
    assert notes(text) == starts  # no two lines share a tag here
    words = assert_jumps_land(text)
    assert len(words) == 8 * (3 + starts[-1] + 1)


def test_an_if_else_on_a_register_jumps_to_the_else_branch_and_past_it():
    env = envelope()
    branch = _ir.IRJumpConditional(0, 1, 0)
    over = _ir.IRJumpInside()
    else_label, end_label = _ir.IRTimingPlaceholder(), _ir.IRTimingPlaceholder()
    else_label.tag, end_label.tag = branch.tag, over.tag
    then_play, else_play, after = play(env, 0.5), play(env, 0.25), play(env, 0.125)
    items = [env, _ir.IRFrame(1e8, 0, 0), branch, then_play, over, else_label, else_play, _ir.IRWait(4e-9),
             end_label, after]
    kernel, data, text, lines = compile_kernel(items)
    starts = first_words(text)
    beqi = next(i for i, line in enumerate(lines) if line.startswith("beqi"))
    jali = next(i for i, line in enumerate(lines) if line.startswith("jali") and i > beqi)
    plays = [i for i, line in enumerate(lines) if line.startswith("plyi")]
    assert lines[beqi].startswith("beqi %A0 0xae000001 $")
    # the branch lands on the first line after the jump over the else-branch: the else-branch's filler
    assert target(lines[beqi]) == starts[jali + 1]
    # the jump over the else-branch lands after the else-branch play and its filler, before the last play
    assert starts[plays[1]] < target(lines[jali]) < starts[plays[2]]
    assert all(lines[i] == "nop" for i in range(plays[1] + 1, starts.index(target(lines[jali]))))
    assert_jumps_land(text)


def test_a_hardware_loop_returns_to_where_its_label_stands():
    env = envelope()
    start = _ir.IRPlaceholder()
    kernel, data, text, lines = compile_kernel(
        [env, _ir.IRFrame(1e8, 0, 0), _ir.IRWaitTrig(), start, play(env), _ir.IRWait(1e-7),
         _ir.IRNativeLoop(10, start)])
    starts = first_words(text)
    wtg = mnemonics(lines).index("wtg")
    plyi = mnemonics(lines).index("plyi")
    lopi = next(line for line in lines if line.startswith("lopi"))
    assert lopi.startswith("lopi 10 $") and starts[wtg] < target(lopi) <= starts[plyi]
    assert_jumps_land(text)


def test_waveform_memory_play_lays_out_waveforms_and_adds_waits_into_the_start_delay():
    a, b = _ir.IRArbWaveform("wave_a", np.zeros(256)), _ir.IRArbWaveform("wave_b", np.zeros(512))
    first, second = _ir.IRPlayDDRImm(a), _ir.IRPlayDDRImm(b)
    kernel, names, text, lines = compile_kernel(
        [a, b, _ir.IRWaitTrig(), _ir.IRWait(1e-7), _ir.IRWait(5e-8), first, _ir.IRWait(2e-7), second])
    assert names == ["wave_a", "wave_b"] and (a.offset, b.offset) == (0, 512)
    assert (first.mode, second.mode) == (3, 2)
    assert first.wave_delay == pytest.approx(1.5e-7) and second.wave_delay == 2e-7
    assert lines.count(str(first)) == 1 and lines.count(str(second)) == 1
    assert "wtg" not in mnemonics(lines) and "witi" not in mnemonics(lines)
    assert_jumps_land(text)


def test_a_jump_to_a_label_whose_filler_was_cut_lands_where_the_label_stands():
    w = _ir.IRArbWaveform("wave_a", np.zeros(256))
    label, again = _ir.IRPlaceholder(), _ir.IRPlayDDRImm(w)
    kernel, names, text, lines = compile_kernel(
        [w, _ir.IRWaitTrig(), _ir.IRPlayDDRImm(w), _ir.IRWait(1e-7), label, again,
         _ir.IRJumpImmNormal(label)])
    starts = first_words(text)
    jump = next(line for line in lines if line.startswith("jali") and line != "jali $0")
    assert target(jump) == starts[lines.index(str(again))]
    assert_jumps_land(text)


def test_a_whole_rotation_reaches_the_words_and_a_fractional_one_is_refused():
    env = envelope()
    kernel, data, text, lines = compile_kernel(
        [env, _ir.IRProt([0, 1, 2, 3, 4, 5, 6, 7], 1 + 0j), _ir.IRPth([0, 1, 2, 3, 4, 5, 6, 7], 100),
         _ir.IRWaitTrig(), play(env)])
    assert "prot 0xff 1 0" in lines and "pth 0xff 100" in lines
    assert_jumps_land(text)
    prot = _ir.IRProt([0], 0.5 - 0.25j)
    prot.line = 4
    with pytest.raises(_ir.AssemblyError, match="kernel line 4"):
        compile_kernel([env, prot, _ir.IRWaitTrig(), play(env)])
