"""Whatever passes the passes assembles: generated kernels with statements of hostile operand values put in
(registers beyond the eight, texts and fractions where registers go, amplitudes, widths, frequencies and counts
at and past their edges) are either refused before assembly or give a program that `Abi.compile` takes. The
default run takes a few hundred kernels; VELMORA_HOSTILE_OPERANDS=N takes N."""
import os
import random

import pytest

from random_kernels import WAVES, kernel_source
from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

KERNELS = int(os.environ.get("VELMORA_HOSTILE_OPERANDS", "240"))
BLOCK = 40

REGISTERS = ["0", "7", "8", "9", "-1", "2.5", "'x'", "''", "'1 2'", "None", "True", "2**31", "'A0'", "'%A0'"]
NUMBERS = ["0", "1", "-1", "0.5", "1.0", "1.0001", "2", "-2", "1e30", "-1e30", "float('nan')", "float('inf')",
           "2**31", "2**63", "2**64", "-(2**63)", "1e-12", "4e-9"]


def hostile_statements(rng):
    """A few statements whose operands a kernel may give wrong: each uses values from the tables above."""
    r, n = rng.choice(REGISTERS), rng.choice(NUMBERS)
    choices = [
        [f"ov.send({r})"],
        [f"x: ov.Int = {r}", "x = ov.receive(0)"],
        [f"x: ov.Int = {r}", "x = ov.capture(1.024e-6, 0, 1.024e-6)"],
        [f"ov.load({r})"],
        [f"h: ov.Reg = {n}"],
        ["q1: ov.Envelope = ov.ins_envelope(np.ones(64))", f"ov.play_wave(q1, {n}, 0, 0)"],
        ["q2: ov.Envelope = ov.ins_envelope(np.ones(64))", f"ov.play_wave(q2, 0.5, {n}, 0)"],
        ["q3: ov.Envelope = ov.ins_envelope(np.ones(64))", f"ov.play_wave(q3, 0.5, 0, {n})"],
        [f"ov.wait({n})"],
        [f"ov.capture(1.024e-6, {n}, 1.024e-6)"],
        [f"g: ov.Frame = ov.init_frame({n}, 0)"],
        [f"ov.init_trigger_conf(0, 8e-7, {n}, 2e-4)"],
        [f"ov.wait_for_trigger_with_source({n})"],
        [f"ov.inc_phase({n})"],
        [f"ov.inc_frequency([0], {n})"],
        [f"ov.set_judge(1j, {n})"],
        ["lr: ov.Reg = 0", f"for lr in ov.loop({n}):", "    ov.wait(1e-7)"],
        [f"r{i}: ov.Reg = {rng.choice(['0', n])}" for i in range(rng.randint(6, 9))],
    ]
    return rng.choice(choices)


def hostile_kernel(seed):
    """A generated kernel with one to three hostile statements put in after its declarations."""
    rng = random.Random(seed)
    lines = kernel_source(seed, more=seed % 2 == 1).rstrip("\n").split("\n")
    at = 1
    while at < len(lines) and ": ov." in lines[at]:
        at += 1
    extra = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        extra += ["    " + s for s in hostile_statements(rng)]
    return "\n".join(lines[:at] + extra + lines[at:]) + "\n"


def unassembled(seeds):
    """(seed, error) for every kernel of `seeds` that passes stagerun but does not assemble; and the number of
    kernels that passed."""
    faults, passed = [], 0
    for seed in seeds:
        source = hostile_kernel(seed)
        try:
            _data, text = stagerun(kmod.Kernel.form_kernel(source, (WAVES,)))
        except Exception:  # noqa: BLE001 - any refusal before assembly is what the property allows
            continue
        passed += 1
        try:
            Abi.compile(text)
        except Exception as error:  # noqa: BLE001 - every failure is reported with its kernel
            faults.append((seed, f"{type(error).__name__}: {error}", source))
    return faults, passed


@pytest.mark.parametrize("first", range(0, KERNELS, BLOCK))
def test_a_kernel_with_hostile_operands_that_passes_assembles(first):
    faults, passed = unassembled(range(first, min(first + BLOCK, KERNELS)))
    assert faults == []
    assert passed > 0


@pytest.mark.parametrize("value", REGISTERS)
@pytest.mark.parametrize("statement", ["ov.send({})", "ov.load({})"])
def test_every_register_value_is_refused_or_assembles(statement, value):
    source = "def k(waves: ov.Var):\n    ov.wait(1e-7)\n    " + statement.format(value) + "\n    ov.wait(1e-7)\n"
    try:
        _data, text = stagerun(kmod.Kernel.form_kernel(source, (WAVES,)))
    except Exception:  # noqa: BLE001 - refused before assembly
        return
    assert Abi.compile(text)
