"""The endless loop while True, with and without the waveform-memory play rule."""
import pytest

from velmora.orvix import kernel as kmod
from velmora.orvix._ir import IRJumpImmNormal, IRPlaceholder, IRPlayDDRImm, IRWait
from walk_helpers import kinds, refusal, source_of

ARB = "w: ov.ArbWave = ov.init_arbwave({}, 'a')\n"


def endless(body, with_rule=True):
    k = kmod.Kernel(src=source_of(ARB + "while True:\n" + body))
    if not with_rule:
        k.pass_params["rules"] = [r for r in k.pass_params["rules"] if r is not kmod.PlayDDRRule]
    k.parse()
    return k, k.instruction_list[1:]


def test_without_the_rule_the_whole_first_pass_comes_first():
    k, irs = endless("    ov.wait(4e-9)\n    ov.wait(8e-9)\n", with_rule=False)
    assert kinds(irs) == ["IRWait", "IRWait", "IRPlaceholder", "IRWait", "IRWait", "IRJumpImmNormal"]
    assert irs[-1].target is irs[2] and irs[-1].kernel is k
    assert irs[0] is not irs[3]


def test_with_the_rule_the_first_pass_runs_up_to_the_first_play():
    k, irs = endless("    ov.wait(4e-9)\n    ov.play_arb(w)\n    ov.wait(8e-9)\n")
    assert kinds(irs) == ["IRWait", "IRPlayDDRImm", "IRJumpImmNormal", "IRPlaceholder", "IRWait",
                          "IRPlayDDRImm", "IRPlaceholder", "IRWait", "IRJumpImmNormal"]
    jump_in, loop_label, entry, back = irs[2], irs[3], irs[6], irs[8]
    assert jump_in.target is entry and back.target is loop_label
    assert jump_in.kernel is k and back.kernel is k


def test_with_the_rule_and_no_play_a_wait_follows_the_label():
    k, irs = endless("    ov.wait(4e-9)\n")
    assert kinds(irs) == ["IRPlaceholder", "IRWait", "IRWait", "IRJumpImmNormal"]
    assert irs[1].width == 8e-9 and irs[1].kernel is k


@pytest.mark.parametrize("with_rule, shape", [
    (False, ["IRPlaceholder", "IRJumpImmNormal"]),
    (True, ["IRPlaceholder", "IRWait", "IRJumpImmNormal"]),
])
def test_a_body_of_pass(with_rule, shape):
    assert kinds(endless("    pass\n", with_rule)[1]) == shape


@pytest.mark.parametrize("test", ["1", "False", "w", "ov.ever_triggered()"])
def test_other_while_tests_are_refused(test):
    assert refusal(f"while {test}:\n    pass", ).endswith(":\nnot allowed while")


def test_a_declaration_in_the_body_is_refused_on_its_second_compile():
    text = refusal("while True:\n    x: ov.Var = 1\n")
    assert text.endswith('Variable "x" has been defined')


def test_else_of_the_endless_loop_is_ignored():
    k, irs = endless("    pass\nelse:\n    ov.wait(1)\n", with_rule=False)
    assert kinds(irs) == ["IRPlaceholder", "IRJumpImmNormal"]
