"""Whole-valued float settings along the whole road: `trig_align_time` given as 12.0 or 3.0 gives the program of
12 or 3; 11.5 compiles where every count the rules work out is still whole, and is refused, naming the kernel
line, where a count would have a fraction."""
import textwrap

import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

TRIGGER_THEN_WAIT = """
def k():
    ov.wait_for_trigger()
    ov.wait(1e-07)
"""

TRIGGER_LAST = """
def k():
    ov.wait(1e-07)
    ov.wait_for_trigger()
"""


def program(src, align):
    k = kmod.Kernel.form_kernel(textwrap.dedent(src))
    k.compile_params["trig_align_time"] = align
    _data, text = stagerun(k)
    return text


@pytest.mark.parametrize("src", [TRIGGER_THEN_WAIT, TRIGGER_LAST], ids=["trigger-then-wait", "trigger-last"])
@pytest.mark.parametrize("align", [12.0, 3.0, 11.0])
def test_a_whole_valued_float_gives_the_program_of_its_int(src, align):
    text = program(src, align)
    assert text == program(src, int(align))
    assert Abi.compile(text) == Abi.compile(program(src, int(align)))


def test_a_fraction_that_leaves_every_count_whole_compiles():
    # the trigger wait stands last with an empty group: no filler count depends on its wait
    assert Abi.compile(program(TRIGGER_LAST, 11.5)) == Abi.compile(program(TRIGGER_LAST, 11))


def test_a_count_with_a_fraction_is_refused_naming_the_kernel_line():
    with pytest.raises(TypeError, match=r"IRWaitTrig on line 3: its delay filler would last 10\.5 cycles"):
        program(TRIGGER_THEN_WAIT, 11.5)
