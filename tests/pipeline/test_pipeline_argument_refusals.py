"""Arguments a kernel gives of the wrong type or out of range are refused in the kernel's report at the statement
that gave them, with the class of the error the value raised and a message naming the value and its range."""
import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _ir
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.full(64, 0.5)}
FRAME_RANGE = 'a frame is numbered by an int 0 or more (the frame mask of "Fmai" holds frames 0 to 31)'
CAPTURE = "ov.capture(1.024e-6, 0, 1.024e-6)"


def kernel_of(body):
    src = "def k(waves: ov.Var):\n" + "".join("    " + line + "\n" for line in body.strip("\n").split("\n"))
    return kmod.Kernel.form_kernel(src, (WAVES,))


def refusal(line, statement, message):
    return 'in kernel k, line %d, "%s":\n%s' % (line, statement, message)


@pytest.mark.parametrize("body, line, statement, error, message", [
    ("ov.wait_for_trigger()\nov.trigger('CH9')", 3, "ov.trigger('CH9')", ValueError,
     'IO channel "CH9" is out of CH1-CH8'),
    ("r: ov.Reg = 0\nov.wait_for_trigger()\nov.load(r, 'CH9')", 4, "ov.load(r, 'CH9')", ValueError,
     'IO channel "CH9" is out of CH1-CH8'),
    ("ov.init_trigger_conf(0.0, 8e-7, 1024, 2e-4, ['CH9'])\nov.wait_for_trigger()", 2,
     "ov.init_trigger_conf(0.0, 8e-7, 1024, 2e-4, ['CH9'])", ValueError, 'IO channel "CH9" is out of CH1-CH8'),
    ("ov.wait_for_trigger()\nov.inc_frequency([-1], 1e6)", 3, "ov.inc_frequency([-1], 1e6)", ValueError,
     "the frame number -1 is negative: " + FRAME_RANGE),
    ("ov.wait_for_trigger()\nov.inc_frequency([0, 1.5], 1e6)", 3, "ov.inc_frequency([0, 1.5], 1e6)", TypeError,
     "the frame number 1.5 is no whole number: " + FRAME_RANGE),
    ("ov.wait_for_trigger()\nov.inc_frequency([2**40], 1e6)", 3, "ov.inc_frequency([2**40], 1e6)", OverflowError,
     "the frame number 1099511627776 is too large: " + FRAME_RANGE),
    ("ov.wait_for_trigger()\nov.wait(2**40)", 3, "ov.wait(2**40)", OverflowError,
     "the wait time 274877906943999967232 cycles of 4 ns (1099511627775.9999 s) is out of range: the timing of an "
     "instruction counts 0 to 9223372036854775807 cycles of 4 ns"),
    ("e: ov.Envelope = ov.ins_envelope([0.5] * 64)\nov.wait_for_trigger()\nov.play_wave(e, 0.5, 0, 0)", 2,
     "e: ov.Envelope = ov.ins_envelope([0.5] * 64)", AttributeError,
     "the envelope's samples are a list, not an array: an envelope holds a numpy array of samples (-1 to 1 at 8e9 "
     "samples per second), for example ov.ins_envelope(np.array(samples))"),
])
def test_a_value_a_later_stage_reads_is_refused_at_its_statement(body, line, statement, error, message):
    with pytest.raises(error) as info:
        stagerun(kernel_of(body))
    assert type(info.value) is error
    assert str(info.value) == refusal(line, statement, message)
    assert type(info.value.__cause__) is error


@pytest.mark.parametrize("body, line, statement, message", [
    # the load of a register is its declaration's, not the definition's
    ("ov.wait(1e-7)\nr: ov.Reg = 2**40", 3, "r: ov.Reg = 2**40",
     'the immediate value 1099511627776 is out of range: "movi" takes -2147483648 to 2147483647'),
    ("ov.wait(1e-7)\nr: ov.Reg = 0 - 2**40", 3, "r: ov.Reg = 0 - 2**40",
     'the immediate value -1099511627776 is out of range: "movi" takes -2147483648 to 2147483647'),
    # the move after a capture is the assignment's
    ("n: ov.Int = 9\nov.wait_for_trigger()\nn = " + CAPTURE, 4, "n = " + CAPTURE,
     'the register "%A9" is not one of the sequencer\'s: "jmov" takes a general register %A0 to %A7 '
     "(register 0 to 7, 8 registers)"),
    # a frame number from 32 up is no bit of the mask; one from 64 up is past 64 bits, named all the same
    ("ov.wait_for_trigger()\nov.inc_frequency([64], 1e6)", 3, "ov.inc_frequency([64], 1e6)",
     'the frame channel 0b1' + "0" * 64 + ' is out of range: "fmai" takes 0 to 4294967295'),
])
def test_a_value_out_of_its_field_names_the_statement_that_gave_it(body, line, statement, message):
    with pytest.raises(_ir.AssemblyError) as info:
        stagerun(kernel_of(body))
    assert str(info.value) == refusal(line, statement, message)


def test_the_instructions_a_statement_implies_note_its_line():
    k = kernel_of("r: ov.Reg = 0\nov.wait_for_trigger()\nr = " + CAPTURE)
    k.parse()
    lines = [(type(i).__name__, i.line, getattr(i, "_kernel_line", None)) for i in k.instruction_list]
    assert lines == [("IRMov", 0, 2), ("IRWaitTrig", 3, None), ("IRCapture", 4, None), ("IRWait", 0, 4),
                     ("IRJmov", 0, 4)]


@pytest.mark.parametrize("value, shown", [("np.zeros(3)", "array([0., 0., 0.])"),
                                          ("np.array([1, 2])", "array([1, 2])")])
def test_a_register_declared_with_an_array_is_refused_where_it_is_declared(value, shown):
    with pytest.raises(kmod.KernelParseError) as info:
        stagerun(kernel_of("ov.wait(1e-7)\nr: ov.Reg = " + value))
    assert str(info.value) == refusal(
        3, "r: ov.Reg = " + value,
        'Register "r" is declared with %s: a register holds a whole number (an int); declare it with one, '
        "for example `r: ov.Reg = 0`" % shown)


def test_a_register_declared_with_one_number_in_an_array_assembles():
    _data, text = stagerun(kernel_of("ov.wait(1e-7)\nr: ov.Reg = np.array(3)"))
    assert "movi %A0 3" in text and Abi.compile(text)


@pytest.mark.parametrize("frames, mask", [([0, 31], "1" + "0" * 30 + "1"), ([32], "1" + "0" * 32),
                                           ([True], "0" * 30 + "10")])
def test_frame_masks_print_as_before(frames, mask):
    assert str(_ir.IRFrameAdd(frames, 0, 0)).split()[1] == "0b" + mask


@pytest.mark.parametrize("frames, error", [([-1], ValueError), ([None], TypeError), ([2**70], OverflowError)])
def test_a_frame_add_text_refuses_a_frame_number_with_its_range(frames, error):
    with pytest.raises(error, match="the frame number .* a frame is numbered by an int 0 or more"):
        str(_ir.IRFrameAdd(frames, 0, 0))


def test_a_frame_number_whose_shift_raises_its_own_error_keeps_it():
    class Shifty:
        def __rlshift__(self, other):
            raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        str(_ir.IRFrameAdd([Shifty()], 0, 0))


class FloatOnly:
    """A width that converts to float and does nothing else."""

    def __float__(self):
        return 1e-7


def test_waits_before_a_waveform_memory_play_sum_widths_that_only_convert_to_float():
    src = ("def k(waves: ov.Var, v: ov.Var):\n    w: ov.ArbWave = ov.init_arbwave(waves, 'a')\n"
           "    ov.wait_for_trigger()\n    ov.wait(v)\n    ov.wait(v)\n    ov.play_arb(w)\n")
    k = kmod.Kernel.form_kernel(src, (WAVES, FloatOnly()))
    _data, text = stagerun(k)
    play = next(i for i in k.instruction_list if type(i).__name__ == "IRPlayDDRImm")
    assert play.wave_delay == pytest.approx(2e-7) and Abi.compile(text)
