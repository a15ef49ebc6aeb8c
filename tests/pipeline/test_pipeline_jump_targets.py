"""A jump never loses its target: when a pass leaves out or shortens the item whose tag a label took (the closing
jump's cycle taken out of the last filler, a trigger wait or wait left out on the waveform-memory route), the
label names the next item kept, and the program assembles with every jump on the first word of its target."""
import textwrap

import numpy as np
import pytest

from jump_landing import assert_jumps_land
from random_kernels import WAVES
from velmora.orvix import _ir
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun


def bare_kernel(items):
    k = kmod.Kernel.form_kernel("def k():\n    pass\n")
    k.instruction_list = list(items)
    for ir in items:
        ir.kernel = k
    return k


def end_label():
    """A jump to a label that stands last."""
    label = _ir.IRPlaceholder()
    return bare_kernel([_ir.IRJumpImmNormal(label), label])


def label_before_trigger_wait():
    """A waveform, a label, a trigger wait, a waveform-memory play and a jump back to the label."""
    wave = _ir.IRArbWaveform("w", np.zeros(64))
    label = _ir.IRPlaceholder()
    return bare_kernel([wave, label, _ir.IRWaitTrig(), _ir.IRPlayDDRImm(wave), _ir.IRJumpImmNormal(label)])


def kernel_of(src):
    return lambda: kmod.Kernel.form_kernel(textwrap.dedent(src), (WAVES,))


def trigger_branch_then(rest):
    """A trigger branch whose end label stands before `rest` (a trigger wait, alone or first in a loop)."""
    return kernel_of("""
def k(waves: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    i: ov.Var = 0
    if ov.ever_triggered():
        ov.wait(1e-07)
""" + textwrap.indent(textwrap.dedent(rest), "    "))


ENDLESS_WITH_TRIGGER_SOURCE = """
def k(waves: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    while True:
        ov.play_arb(w)
        ov.wait_for_trigger_with_source(1)
        ov.play_arb(w)
"""


@pytest.mark.parametrize("make", [
    end_label,
    label_before_trigger_wait,
    trigger_branch_then("""
        ov.wait_for_trigger()
        for i in range(1):
            ov.play_arb(w)
    """),
    trigger_branch_then("""
        for i in range(1):
            ov.wait_for_trigger()
            ov.play_arb(w)
    """),
    kernel_of(ENDLESS_WITH_TRIGGER_SOURCE),
], ids=["end-label", "label-before-trigger-wait", "trigger-branch-before-trigger-wait",
        "trigger-branch-before-unrolled-trigger-wait", "endless-loop-with-trigger-source"])
def test_every_jump_lands_on_its_target(make):
    _data, text = stagerun(make())
    assert "$-1" not in text
    assert_jumps_land(text)


def test_an_end_label_names_the_line_after_the_jump():
    k = end_label()
    _data, text = stagerun(k)
    lines = [line.split("#")[0].split() for line in text.split("\n")]
    jump = next(i for i, op in enumerate(lines) if op[0] == "jali" and op[1] != "$0")
    # the label's four no-operations, one of them given up to the closing jump's cycle
    assert lines[jump][1] == "$%d" % (jump + 1) and [op[0] for op in lines[jump + 1:jump + 5]] == ["nop"] * 3 + ["jali"]
