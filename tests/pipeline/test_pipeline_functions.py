"""IR built by the kernel functions and their loop and trigger-branch hooks, through the whole default pass
pipeline and the assembler: every jump lands on the first word of its target, and a run-time loop repeats the
statements from its label."""
import sys

import pytest

from ir_lists import DEFAULT_RULES
from jump_landing import assert_jumps_land, first_words
from velmora.orvix import _checkers, _optimizations, _rules, _translate
from velmora.orvix._stagerun import stagerun

sys.path.insert(0, __file__.rsplit("/pipeline/", 1)[0] + "/functions")
from kernel_walk import kernel_of  # noqa: E402

CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


def compiled(body):
    kernel = kernel_of(body, pass_params={
        "rules": [getattr(_rules, n) for n in DEFAULT_RULES],
        "checkers": [getattr(_checkers, n) for n in CHECKERS],
        "optimizers": [_optimizations.JumpImmOptimizer, _optimizations.PlyiAmpOptimizer,
                       _optimizations.PlayDDROptimizer],
        "translate": _translate.NormalTranslator})
    kernel.parse()
    data, text = stagerun(kernel)
    assert kernel.errors == [[]]
    return kernel, text


STRAIGHT = """
f: ov.Frame = ov.init_frame(1e8, 0)
e: ov.Envelope = ov.evlp_gaussian(2e-8)
ov.inc_phase(0.25)
ov.wait(1e-7)
ov.wait_for_trigger()
ov.play_wave(e, 0.5)
ov.wait(1e-7)
ov.capture(1.024e-6, 0, 1.024e-6)
"""

LOOP = """
f: ov.Frame = ov.init_frame(1e8, 0)
e: ov.Envelope = ov.evlp_gaussian(2e-8)
n: ov.Int = 1
ov.wait_for_trigger()
for n in ov.loop(3):
    ov.play_wave(e, 0.5)
    ov.wait(1e-7)
ov.capture(1.024e-6, 0, 1.024e-6)
"""


@pytest.mark.parametrize("body", [STRAIGHT, LOOP])
def test_kernels_compile_to_words_whose_jumps_land(body):
    _kernel, text = compiled(body)
    assert_jumps_land(text)


def test_the_loop_jumps_back_to_its_body_twice():
    _kernel, text = compiled(LOOP)
    lines = [line.split("#")[0].strip() for line in text.split("\n")]
    words = first_words(text)
    loop_at = next(i for i, line in enumerate(lines) if line.startswith("lopi"))
    count, target = lines[loop_at].split(" ")[1:3]
    assert count == "2"
    plays = [i for i, line in enumerate(lines) if line.startswith("plyi")]
    assert len(plays) == 2 and plays[0] < plays[1] < loop_at
    back_to = words.index(int(target.lstrip("$")))
    assert plays[0] < back_to <= plays[1]


BRANCH = """
w: ov.ArbWave = ov.init_arbwave({}, "w")
v: ov.ArbWave = ov.init_arbwave({}, "v")
ov.wait_for_trigger()
if ov.ever_triggered():
    ov.play_arb(w)
else:
    ov.play_arb(v)
ov.wait(1e-7)
"""


def test_a_trigger_branch_with_waveform_memory_plays_compiles_and_its_jumps_land():
    _kernel, text = compiled(BRANCH)
    assert_jumps_land(text)
    lines = [line.split("#")[0].strip() for line in text.split("\n")]
    ops = [line.split(" ")[0] for line in lines if line]
    assert ops.count("lodiddr") == 2 and ops.count("plyiddr") == 2 and ops.count("elw") == 1
    assert ops.index("lodiddr") < ops.index("elw") < ops.index("plyiddr")
