"""The kernel object through the pass runner and the assembler: its own pass settings drive the run, the
translator fills its target map, and a checker's finding reaches the user at the kernel statement that made
the offending instruction."""
import numpy as np
import pytest

from jump_landing import assert_jumps_land
from velmora.orvix import _errors, _ir
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import Kernel

SOURCE = '''\
    @decorated
    def shots(amp: float):
        ov.wait_for_trigger()
        ov.play_wave(e, amp)
        for i in range(2): ov.wait(1e-7)
'''


def kernel_with(items, lines):
    """A kernel of SOURCE holding `items` as its compiled list, each given its statement's line."""
    k = Kernel(src=SOURCE)
    k.name = "shots"
    for item, line in zip(items, lines):
        item.line = line
        item.kernel = k
    k.instruction_list = items
    return k


def walkthrough(amp):
    env = _ir.IREnvelope(np.zeros(64))
    return [env, _ir.IRFrame(1e6, 0, 0), _ir.IRWaitTrig(), _ir.IRPlayImm(0, env, amp, 0, 1e8, 0)]


def test_a_kernel_runs_through_its_own_passes_to_machine_words():
    k = kernel_with(walkthrough(0.5), [0, 0, 3, 4])
    data, text = stagerun(k)
    assert "plyi" in text and "wtg" in text
    assert k.instr_target_map  # the translator wrote the kernel's own map
    words = assert_jumps_land(text)
    assert len(words) > 0


def test_a_checker_finding_names_the_statement_that_made_the_instruction():
    k = kernel_with(walkthrough(1.5), [0, 0, 3, 4])
    with pytest.raises(_errors.PlayError) as info:
        stagerun(k)
    assert str(info.value) == ('in kernel shots, line 4, "ov.play_wave(e, amp)":\n'
                               '[error 0x1000]-PlayError Play-Wave has a playback amplitude of more than 1')


def test_a_finding_without_a_top_level_statement_names_the_definition():
    k = kernel_with(walkthrough(1.5), [0, 0, 3, 0])
    with pytest.raises(_errors.PlayError) as info:
        stagerun(k)
    assert str(info.value).startswith('in kernel shots, line 2, "def shots(amp: float):\n')


def test_changed_pass_settings_of_a_kernel_are_used():
    k = kernel_with(walkthrough(1.5), [0, 0, 3, 4])
    k.pass_params["checkers"] = []
    _data, text = stagerun(k)
    assert "plyi" in text
