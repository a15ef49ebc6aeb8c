"""A checker's finding names the statement its instruction came from wherever that statement stands: in a
compile-time loop (nested or not), a hardware loop, an endless loop and every arm of a register or trigger
branch, its own line quoted alone (not the `def` line with the whole kernel). Findings that belong to no single
statement (the program's size, the envelope memory's) stay at the `def` line and say what they counted."""
import numpy as np
import pytest

from velmora.orvix._errors import CaptureError, PlayError, TimingError
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel

DECLARATIONS = ["e: ov.Envelope = ov.evlp_gaussian(40e-9)", "f: ov.Frame = ov.init_frame(5e6, 0)",
                "v: ov.Var = 0", "w: ov.Var = 0"]

# (the statements of a finding, the index of the statement it names, the error class, the message's end)
FINDINGS = {
    "amplitude 1.2": (["ov.play_wave(e, 1.2, 0, 0)", "ov.wait(1e-6)"], 0, PlayError,
                      "Play-Wave has a playback amplitude of more than 1"),
    "1 us capture": (["ov.capture(1e-6, 0, 1e-6)", "ov.wait(2e-6)"], 0, CaptureError,
                     "capi acq_time is not divisible by 16 ns: the acquisition width 1e-06 s is 1000 ns"),
    "4 ns gap": (["ov.play_wave(e, 0.5, 0, 0)", "ov.wait(4e-9)", "ov.play_wave(e, 0.5, 0, 0)", "ov.wait(1e-6)"], 2,
                 TimingError, "Instructions can not arrange"),
    "frame change": (["ov.wait(4e-9)", "ov.inc_frequency(f, 1e6)", "ov.wait(1e-6)"], 1, TimingError,
                     "Instructions can not arrange"),
    "misplaced reset_frame": (["ov.play_wave(e, 0.5, 0, 0)", "ov.reset_frame()", "ov.wait(1e-6)"], 1, TimingError,
                              "drst position is wrong"),
}

# (declarations the place needs, the lines before its body, the body's depth of indentation)
PLACES = {
    "compile-time for": ([], ["for v in range(2):"], 2),
    "nested for": ([], ["for v in range(2):", "    for w in range(2):"], 3),
    "ov.loop": (["r: ov.Reg = 0"], ["for r in ov.loop(3):"], 2),
    "while True": ([], ["while True:"], 2),
    "register if arm": (["r: ov.Reg = 0"], ["if r == 1:"], 2),
    "else arm": (["r: ov.Reg = 0"], ["if r == 1:", "    ov.wait(1e-6)", "else:"], 2),
    "trigger if arm": ([], ["ov.wait(1e-6)", "if ov.ever_triggered():"], 2),
}


def kernel_source(place, finding):
    """The kernel's text and the line and text of the statement the finding names."""
    declared, before, depth = PLACES[place]
    statements, named, _cls, _message = FINDINGS[finding]
    lines = ["def k():"] + ["    " + d for d in DECLARATIONS + declared]
    lines += ["    ov.wait_for_trigger()", "    ov.wait(1e-6)"] + ["    " + line for line in before]
    body = ["ov.wait(1e-6)"] + statements
    first = len(lines) + 1
    lines += ["    " * depth + s for s in body]
    return "\n".join(lines) + "\n", first + 1 + named, statements[named]


@pytest.mark.parametrize("finding", list(FINDINGS))
@pytest.mark.parametrize("place", list(PLACES))
def test_a_finding_inside_a_loop_or_arm_names_its_statement_alone(place, finding):
    src, line, statement = kernel_source(place, finding)
    _statements, _named, cls, message = FINDINGS[finding]
    with pytest.raises(cls) as caught:
        stagerun(form_kernel(src))
    assert str(caught.value) == f'in kernel k, line {line}, "{statement}":\n[error 0x1000]-{cls.__name__} {message}'


SWEEP = ("def sweep(delays: ov.Var):\n    d: ov.Var = 0\n    for d in delays:\n        ov.wait_for_trigger()\n"
         "        ov.wait(d)\n")
TWO_ENVELOPES = ("def sweep(s: ov.Var):\n    e: ov.Envelope = ov.ins_envelope(s)\n    g: ov.Envelope = ov.ins_envelope(s)\n"
                 "    ov.wait_for_trigger()\n    ov.play_wave(e, 0.5, 0, 0)\n    ov.wait(1e-6)\n")


@pytest.mark.parametrize("src, args, message", [
    # 1,860 points of a sweep fit the program; one more is 20,482 instructions
    (SWEEP, ([1e-6] * 1861,),
     "[error 0x1000]-PlayError The number of instructions exceeds 20480: the program has 20482 instructions (fillers "
     "included), the sequencer runs at most 20480"),
    # two envelopes of 70,000 samples
    (TWO_ENVELOPES, (np.full(70000, 0.5),),
     "[error 0x1000]-PlayError The total length of the envelope is more than 131072 points: the kernel's envelopes "
     "hold 140000 samples in all, the envelope memory at most 131072"),
], ids=["instructions", "envelope samples"])
def test_a_size_finding_stays_at_the_def_line_and_says_its_count_and_limit(src, args, message):
    with pytest.raises(PlayError) as caught:
        stagerun(form_kernel(src, args))
    text = str(caught.value)
    assert text == 'in kernel sweep, line 1, "' + src.rstrip("\n") + '":\n' + message
