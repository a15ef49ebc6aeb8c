"""Kernels made at random from seeds, along the whole road: every program whose passes succeed assembles, every
jump lands on the first word of its target statement, and a second run over the same kernel gives the same
program. The default run takes a few hundred seeds; VELMORA_GENERATED_PROGRAMS=N takes N (`.ci/run` takes
several thousand)."""
import os

import pytest

from jump_landing import assert_jumps_land
from random_kernels import WAVES, kernel_source
from velmora.orvix import kernel as kmod
from velmora.orvix._errors import TimingError
from velmora.orvix._stagerun import stagerun

PROGRAMS = int(os.environ.get("VELMORA_GENERATED_PROGRAMS", "300"))
BLOCK = 50


def road_faults(seeds):
    """(seed, what went wrong) for every kernel of `seeds` whose passes succeed but whose program does not hold;
    and the number of kernels that got that far."""
    faults, compiled = [], 0
    for seed in seeds:
        k = kmod.Kernel.form_kernel(kernel_source(seed), (WAVES,))
        try:
            _data, text = stagerun(k)
        except TimingError:
            continue  # a refusal of the checkers: no program to hold
        compiled += 1
        try:
            assert_jumps_land(text)
            assert stagerun(k)[1] == text, "a second run gives another program"
        except Exception as error:  # noqa: BLE001 - every failure is reported with its seed
            faults.append((seed, f"{type(error).__name__}: {error}"))
    return faults, compiled


@pytest.mark.parametrize("first", range(0, PROGRAMS, BLOCK))
def test_generated_kernels_assemble_and_their_jumps_land(first):
    faults, compiled = road_faults(range(first, min(first + BLOCK, PROGRAMS)))
    assert faults == []
    assert compiled > 0
