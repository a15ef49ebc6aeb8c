"""Kernels whose last instruction stands at the top level (no trigger wait before it): the jump back to the
program head closes that instruction's wait, the filler and the jump together taking exactly the wait."""
from __future__ import annotations

import pytest

from ir_lists import apply_rules
from velmora.compiler.assembler import Abi
from velmora.orvix._checkers import OverlapChecker
from velmora.orvix._ir import IRDelay, IRJumpImmNormal, IRNop
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel

BODIES = {
    "wait": "ov.wait(100e-9)",
    "capture": "c: ov.Reg = 0\n    c = ov.capture(1.024e-6, 0, 1.024e-6)",
    "play": "e: ov.Envelope = ov.evlp_gaussian(64e-9)\n    ov.play_wave(e)",
}


def kernel_of(body, trigger=False):
    return form_kernel("def k():\n    " + ("ov.wait_for_trigger()\n    " if trigger else "") + body + "\n")


def closing_window(program):
    """The last instruction before the jump back to the program head, and the cycles from it to the jump's
    issue, the jump included, counted as the sequencer spends them."""
    j = next(i for i, ir in enumerate(program) if isinstance(ir, IRJumpImmNormal) and ir.target is program[0])
    k, cycles = j - 1, program[j].overhead
    while isinstance(program[k], (IRNop, IRDelay)) and program[k].kernel is None:
        cycles += program[k].wait_time + (program[k].overhead if isinstance(program[k], IRDelay) else 0)
        k -= 1
    return program[k], cycles


@pytest.mark.parametrize("trigger", [False, True], ids=["free", "triggered"])
@pytest.mark.parametrize("body", BODIES.values(), ids=BODIES)
def test_kernel_compiles_to_words(body, trigger):
    _data, text = stagerun(kernel_of(body, trigger))
    lines = [line for line in text.split("\n") if line.strip()]
    words = Abi.compile(text)
    assert len(words) % 8 == 0 and len(words) >= 8 * len(lines)


@pytest.mark.parametrize("body", BODIES.values(), ids=BODIES)
def test_filler_and_jump_take_exactly_the_last_wait(body):
    k = kernel_of(body)
    program = apply_rules(k.instruction_list, k)
    last, cycles = closing_window(program)
    assert cycles == last.wait_time - last.overhead
    assert OverlapChecker().check_ir(program)[1] == []


def text_cycles(text):
    """Cycles from the first instruction after the program head's three no-operations up to and including
    the closing jump."""
    ops = [line.split("#")[0].split() for line in text.split("\n") if line.strip()]
    total = 0
    for op in ops[3:]:
        total += int(op[1]) + 2 if op[0] == "witi" else 1
        if op[0] == "jali":
            return total
    raise AssertionError("no closing jump")


# A lone wait: its filler (delay form from 6 cycles on, no-operations below) and the jump fill it to the cycle.
@pytest.mark.parametrize("seconds, cycles", [(4e-9, 1), (8e-9, 2), (24e-9, 6), (28e-9, 7), (32e-9, 8),
                                             (100e-9, 25)])
def test_a_lone_wait_lasts_its_cycles_in_the_program_text(seconds, cycles):
    _data, text = stagerun(kernel_of(f"ov.wait({seconds!r})"))
    assert text_cycles(text) == cycles
