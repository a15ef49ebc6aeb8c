"""Kernel lists through the default rules and the default checkers: what the kernel reports for each fault."""
import math

import numpy as np
import pytest

from doubles import CheckingKernelDouble
from ir_lists import DEFAULT_RULES
from velmora.orvix import _checkers, _errors, _rules
from velmora.orvix._ir import (IRArbWaveform, IRCapture, IREnvelope, IRFrame, IRFrameRst, IRPlayDDRImm, IRPlayImm,
                               IRWait, IRWaitTrig)
from velmora.orvix._stagerun import stagerun

DEFAULT_CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
                    "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


class ListTranslator:
    """A translator double: returns the working list it receives as the 'program'."""

    def translate_ir(self, ir_list, **kwargs):
        return None, ir_list


def run(instructions, **kernel_args):
    kernel = CheckingKernelDouble(instructions, pass_params={
        "rules": [getattr(_rules, n) for n in DEFAULT_RULES],
        "checkers": [getattr(_checkers, n) for n in DEFAULT_CHECKERS], "optimizers": [],
        "translate": ListTranslator}, **kernel_args)
    return kernel, stagerun(kernel)[1]


def capture(width=1.28e-7):
    return IRCapture([1e8], width, 0, 0, True, False, False, False)


def walkthrough(amp=0.5, samples=64, freq=1e6, values=None):
    env = IREnvelope(np.zeros(samples) if values is None else np.asarray(values, dtype=float))
    frame = IRFrame(freq, 0, 0)
    return [env, frame, IRWaitTrig(), IRPlayImm(frame, env, amp, 0, 1e6, 0)]


def test_walkthrough_passes_and_loses_its_envelope():
    items = walkthrough()
    kernel, program = run(items)
    assert kernel.errors == [[]]
    assert not any(isinstance(x, IREnvelope) for x in program)
    assert kernel.instruction_list[0] is items[0]           # the kernel's own list keeps it


@pytest.mark.parametrize("make, error_class, text", [
    (lambda: walkthrough(amp=1.5), _errors.PlayError, "Play-Wave has a playback amplitude of more than 1"),
    (lambda: walkthrough(samples=32), _errors.PlayError, "The play-wave length is less than 2"),
    (lambda: walkthrough(freq=2e10), _errors.PlayError, "Additional frequencies exceed 10GHz"),
    (lambda: walkthrough(values=[0.0] * 63 + [math.nan]), _errors.PlayError, "Envelope amplitude is more than 1"),
    (lambda: walkthrough(values=[0.0] * 63 + [1.5]), _errors.PlayError, "Envelope amplitude is more than 1"),
    (lambda: [IRWaitTrig(), capture(1e-8)], _errors.CaptureError,
     "capi acq_time is not divisible by 16 ns: the acquisition width 1e-08 s is 10 ns"),
    (lambda: [IRWaitTrig(), capture(), capture()], _errors.TimingError, "Two consecutive capture is forbidden"),
    (lambda: [IRWaitTrig(), capture(), IRFrameRst()], _errors.TimingError, "drst position is wrong"),
])
def test_each_fault_reaches_the_user_as_the_kernel_reports_it(make, error_class, text):
    items = make()
    for x in items:
        x.line = 12
    with pytest.raises(error_class) as info:
        run(items, statements={12: "ov.last()"})
    code = "0x1001" if "Two consecutive" in text else "0x1000"
    assert str(info.value) == f'in kernel kernel_double, line 12, "ov.last()":\n[error {code}]-{error_class.__name__} {text}'


def test_reset_right_after_a_wait_passes():
    kernel, _ = run([IRWaitTrig(), IRWait(4e-8), IRFrameRst()])
    assert kernel.errors == [[]]


def test_waveform_memory_route_reports_a_trigger_wait_without_play():
    wave = IRArbWaveform("w", np.zeros(256))
    items = [wave, IRPlayDDRImm(wave), IRWaitTrig()]
    with pytest.raises(_errors.TimingError, match=r"\[error 0x2000\]-TimingError There must be a 'play'"):
        run(items)
