"""The road of a small kernel (an envelope, a frame, a trigger wait, a play) through the default rules."""
import numpy as np

from doubles import KernelDouble
from velmora.orvix._ir import IREnvelope, IRFrame, IRPlayImm, IRWaitTrig, IRNop, IRJumpImmNormal, IRStop, IRDelay
from velmora.orvix._stagerun import stagerun
from ir_lists import DEFAULT_RULES, shape, nops
from velmora.orvix import _rules


class ListTranslator:
    """A translator double: returns the working list it receives as the 'program'."""

    def translate_ir(self, ir_list, **kwargs):
        assert kwargs["kernel"] is not None
        return None, ir_list


def walkthrough_kernel():
    env = IREnvelope(np.zeros(64))
    frame = IRFrame(1e6, 0, 0)
    trig = IRWaitTrig()
    play = IRPlayImm(frame, env, 0.5, 0, 1e6, 0)
    kernel = KernelDouble([env, frame, trig, play], pass_params={
        "rules": [getattr(_rules, n) for n in DEFAULT_RULES], "checkers": [], "optimizers": [],
        "translate": ListTranslator})
    return kernel, env, frame, trig, play


EXPECTED = (nops(3) + ["IREnvelope", "IRFrame"] + nops(4)
            + [("IRWaitTrig", ["IRPlayImm"] + nops(2)), "IRDelay(3)"] + nops(3)
            + ["IRJumpImmNormal"] + nops(3) + ["IRStop"] + nops(3))


def test_walkthrough_gives_the_documented_program():
    kernel, env, frame, trig, play = walkthrough_kernel()
    _, program = stagerun(kernel)
    assert shape(program) == EXPECTED
    assert env.envelope_slice == slice(0, 64, 1)
    assert trig.wait_time == 11 and trig.real_wait_time == 9 and play.real_wait_time == 4
    head, jump = program[0], program[program.index(next(x for x in program if isinstance(x, IRJumpImmNormal)))]
    assert jump.target is head and isinstance(head, IRNop)
    copy_t = program[9]
    assert copy_t is not trig and copy_t.tag == trig.tag and copy_t.ir_sub[0] is play
    assert trig.ir_sub == [play]  # the kernel's owner keeps its unexpanded group
    # the kernel goes to the kernel's own instructions, never to filler or closing instructions
    assert all(x.kernel is kernel for x in (env, frame, play))
    assert trig.kernel is None
    assert all(x.kernel is None for x in program if isinstance(x, (IRNop, IRDelay, IRStop, IRJumpImmNormal)))
    assert kernel.errors == [[]]


def test_walkthrough_filler_lines_follow_their_instruction():
    kernel, env, frame, trig, play = walkthrough_kernel()
    frame.line, trig.line, play.line = 7, 8, 9
    _, program = stagerun(kernel)
    assert [x.line for x in program[5:9]] == [7] * 4
    assert [x.line for x in program[9].ir_sub[1:]] == [9, 9]
    assert [x.line for x in program[10:14]] == [8] * 4
    assert all(x.line == 0 for x in program[:3] + program[14:])


def test_second_run_over_the_same_kernel_gives_the_same_program():
    kernel, env, frame, trig, play = walkthrough_kernel()
    first = shape(stagerun(kernel)[1])
    second = shape(stagerun(kernel)[1])
    assert first == second == EXPECTED
    assert trig.ir_sub == [play]
    assert kernel.instruction_list == [env, frame, trig, play]


CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


def test_walkthrough_through_the_default_checkers():
    from velmora.orvix import _checkers
    kernel, env, frame, trig, play = walkthrough_kernel()
    kernel.pass_params["checkers"] = [getattr(_checkers, n) for n in CHECKERS]
    _, program = stagerun(kernel)
    assert kernel.errors == [[]]
    assert shape(program) == [x for x in EXPECTED if x != "IREnvelope"]  # the envelope checker takes E out
    assert play.envelope is env


def test_walkthrough_through_the_default_passes_to_program_text():
    from velmora.orvix import _checkers, _optimizations, _translate
    kernel, env, frame, trig, play = walkthrough_kernel()
    kernel.pass_params.update(
        checkers=[getattr(_checkers, n) for n in CHECKERS],
        optimizers=[_optimizations.JumpImmOptimizer, _optimizations.PlyiAmpOptimizer, _optimizations.PlayDDROptimizer],
        translate=_translate.NormalTranslator)
    data, text = stagerun(kernel)
    assert data.size == 0
    lines = text.split("\n")
    mnemonics = [line.split()[0] for line in lines]
    assert mnemonics == (["nop"] * 3 + ["fmsi"] + ["nop"] * 4 + ["wtg"] + ["nop"] * 3 + ["plyi"] + ["nop"] * 2
                         + ["jali"] + ["nop"] * 3 + ["stop"] + ["nop"] * 3)
    # hardware indices: the fmsi and plyi lines take two words each, so the play sits at 13-14 and the last line at 24
    notes = [int(line.rsplit("# seq idx tag ", 1)[1]) for line in lines]
    assert notes == [0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24]
    assert lines[mnemonics.index("jali")].split()[1] == "$0"
    assert kernel.errors == [[]] and round(play.amp) == play.amp
