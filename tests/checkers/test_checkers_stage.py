"""The checkers in the kernel's default order, as the pass runner runs them, and the kernel's report."""
import numpy as np
import pytest

from checkers_support import run_checker_stage
from doubles import CheckingKernelDouble
from velmora.orvix import _errors


def walkthrough(ir):
    """The road of one small list (envelope E, frame F, trigger wait T, play P of E) as the rules leave it."""
    env = ir.envelope(np.zeros(64))
    frame = ir.frame(1e9)
    play = ir.IRPlayImm(0, env, 0.5, 0, 0, 0)
    head = ir.nop()
    wtg = ir.wtg(play, *ir.nops(2))
    jump = ir.IRJumpImmNormal(head)
    return [head, *ir.nops(2), env, frame, *ir.nops(4), wtg, ir.delay(3), *ir.nops(3), jump, *ir.nops(3),
            ir.stop(), *ir.nops(3)], env


def test_walkthrough_has_no_finding_and_loses_its_envelope(ir):
    items, env = walkthrough(ir)
    kernel = CheckingKernelDouble()
    out = run_checker_stage(kernel, items)
    assert kernel.errors == [[]]
    assert out == [x for x in items if x is not env] and len(items) == 22
    assert out[8].ir_sub[0].envelope is env            # the play keeps its envelope


@pytest.mark.parametrize("spoil, error_class, text", [
    (lambda items: items.insert(15, items[0].__class__()), _errors.TimingError,
     "[error 0x1000]-TimingError Instructions can not arrange"),
    (lambda items: setattr(items[4], "freq", 2e10), _errors.PlayError,
     "[error 0x1000]-PlayError Additional frequencies exceed 10GHz"),
    (lambda items: setattr(items[9].ir_sub[0], "amp", 40000.0), _errors.PlayError,
     "[error 0x1000]-PlayError Play-Wave has a playback amplitude of more than 1"),
])
def test_first_finding_is_raised_by_the_kernel(spoil, error_class, text):
    from checkers_support import OWN
    items, _ = walkthrough(OWN)
    spoil(items)
    items[-4].line = 7
    kernel = CheckingKernelDouble(statements={7: "ov.stop()"})
    with pytest.raises(error_class) as info:
        run_checker_stage(kernel, items)
    assert str(info.value).endswith(text)
    assert str(info.value).startswith("in kernel kernel_double, line ")


def test_only_the_first_entry_of_the_first_reporting_checker_reaches_the_user(ir):
    items, _ = walkthrough(ir)
    items[9].ir_sub[1:1] = [ir.capture(1e-8), ir.capture(1.6e-8)]  # CapiChecker (6th), then TwoCapiChecker (8th)
    items[9].ir_sub[0].amp = 1e9                                     # PlyChecker (4th) comes first
    items[9].ir_sub[0].line = 3
    kernel = CheckingKernelDouble(statements={3: "ov.play_wave(e)"})
    with pytest.raises(_errors.PlayError, match=r'line 3, "ov.play_wave\(e\)":\n\[error 0x1000\]-PlayError Play-Wave'):
        run_checker_stage(kernel, items)
    codes = [e[5] for e in kernel.errors[0]]
    assert codes == ["0x1000", "0x1000", "0x1001"] and kernel.errors[0][2][4] is _errors.TimingError


def test_waveform_memory_route_skips_the_overlap_checker(ir):
    items = [ir.wait(0), ir.nop(), ir.stop(), ir.ddr_play(), ir.wtg(ir.ddr_play()), ir.wtg()]
    kernel = CheckingKernelDouble()
    with pytest.raises(_errors.TimingError, match=r"\[error 0x2000\]-TimingError There must be a 'play'"):
        run_checker_stage(kernel, items, ddr_route=True)
    assert [e[5] for e in kernel.errors[0]] == ["0x2000"]


def test_with_error_takes_a_plain_list_only():
    with pytest.raises(TypeError):
        CheckingKernelDouble().with_error(())
