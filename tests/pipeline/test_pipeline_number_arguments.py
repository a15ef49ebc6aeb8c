"""Where an `ov.` function takes a number, what is not one is refused at the call's statement (the kernel's report
names the line and quotes the statement), never compiled as another value: a declared register's name (its number,
not the value it holds), a bool, an array, a count that is not whole, a channel outside the instrument, an envelope
that is not one row of samples. What working kernels write (ov.Int counts, registers where a register goes, whole
floats such as 1e3, numpy numbers) keeps compiling to the program written."""
import re

import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _ir
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.full(64, 0.5)}
ENV = "e: ov.Envelope = ov.ins_envelope(np.ones(64))"
ARB = "w: ov.ArbWave = ov.init_arbwave(waves, 'a')"
LOOP_BODY = "\n        ov.wait(1e-7)"


def program(body, value=0):
    """The kernel `k(v, waves)` of these lines, its program text and its machine words."""
    lines = body.strip("\n").split("\n")
    src = "def k(v: ov.Var, waves: ov.Var):\n" + "".join("    " + line + "\n" for line in lines)
    kernel = kmod.Kernel.form_kernel(src, (value, WAVES))
    _data, text = stagerun(kernel)
    return text, Abi.compile(text)


def refused(body, value=0):
    """The report of a kernel that is refused: (line, quoted text, message, cause)."""
    with pytest.raises(kmod.KernelParseError) as info:
        program(body, value)
    found = re.match(r'in kernel k, line (\d+), "(.*?)":\n(.*)', str(info.value), re.S)
    assert found, str(info.value)
    return int(found.group(1)), found.group(2), found.group(3), info.value.__cause__


# (id, lines before, the statement with "{}" where the register's name goes, what the refusal names, a number
# that fits there): every argument that takes a number, given a declared register's name
REGISTER_IN_A_NUMBER = [
    ("loop count", [], "for s in ov.loop({}):" + LOOP_BODY, "ov.loop: the count", 3),
    ("wait", [], "ov.wait({})", "ov.wait: the width", 1e-7),
    ("play amplitude", [ENV], "ov.play_wave(e, {}, 0, 0)", "ov.play_wave: the amplitude", 0.5),
    ("play frequency", [ENV], "ov.play_wave(e, 0.5, {}, 0)", "ov.play_wave: the frequency", 0),
    ("play phase", [ENV], "ov.play_wave(e, 0.5, 0, {})", "ov.play_wave: the phase", 0),
    ("frame frequency", [], "f: ov.Frame = ov.init_frame({}, 0)", "ov.init_frame: the frequency", 5e6),
    ("frame phase", [], "f: ov.Frame = ov.init_frame(5e6, {})", "ov.init_frame: the phase", 0),
    ("phase step", [], "ov.inc_phase({})", "ov.inc_phase: the phase", 0.5),
    ("frequency step", [], "ov.inc_frequency([0], {})", "ov.inc_frequency: the frequency", 1e6),
    ("frame number", [], "ov.inc_frequency([{}], 1e6)", "ov.inc_frequency: a frame number", 1),
    ("envelope width", [], "g: ov.Envelope = ov.evlp_gaussian({})", "ov.evlp_gaussian: the width", 2e-8),
    ("sample rate", [], "g: ov.Envelope = ov.evlp_gaussian(2e-8, {})", "ov.evlp_gaussian: the sample rate", 8e9),
    ("acquisition width", [], "ov.capture({}, 0, 1.024e-6)", "ov.capture: the acquisition width", 1.024e-6),
    ("delay width", [], "ov.capture(1.024e-6, {}, 1.024e-6)", "ov.capture: the delay width", 0),
    ("capture play width", [], "ov.capture(1.024e-6, 0, {})", "ov.capture: the play width", 1.024e-6),
    ("capture channel", [], "ov.capture(1.024e-6, 0, 1.024e-6, [0, {}])", "ov.capture: a channel", 3),
    ("rotation", [], "ov.set_judge({}, 10)", "ov.set_judge: the rotation", 1),
    ("threshold", [], "ov.set_judge(1, {})", "ov.set_judge: the threshold", 10),
    ("judge channel", [], "ov.set_judge(1, 10, [{}])", "ov.set_judge: a channel", 3),
    ("feedback channel", [], "s = ov.receive({})", "ov.receive: the feedback channel", 1),
    ("trigger source", [], "ov.wait_for_trigger_with_source({})",
     "ov.wait_for_trigger_with_source: the trigger source", 1),
    ("trigger offset", [], "ov.init_trigger_conf({}, 8e-7, 1024, 2e-4)", "ov.init_trigger_conf: the offset", 0),
    ("trigger width", [], "ov.init_trigger_conf(0, {}, 1024, 2e-4)", "ov.init_trigger_conf: the trigger width", 8e-7),
    ("shot count", [], "ov.init_trigger_conf(0, 8e-7, {}, 2e-4)", "ov.init_trigger_conf: the shot count", 10),
    ("trigger period", [], "ov.init_trigger_conf(0, 8e-7, 1024, {})", "ov.init_trigger_conf: the period", 2e-4),
]


@pytest.mark.parametrize("before, statement, named, number",
                         [pytest.param(*c[1:], id=c[0]) for c in REGISTER_IN_A_NUMBER])
def test_a_registers_name_where_a_number_goes_is_refused_at_its_statement(before, statement, named, number):
    lines = ["n: ov.Reg = 100", "s: ov.Reg = 0"] + before + [statement.format("n")]
    line, quoted, message, cause = refused("\n".join(lines))
    assert line == 1 + len(lines)
    assert quoted in statement.format("n")
    assert message.startswith("Function Parse Error, " + named + ' is the register "n" (declared with ov.Reg), '
                              "not a number")
    assert "declare `n: ov.Int = ...` (or ov.Var) instead" in message
    assert type(cause) is TypeError


@pytest.mark.parametrize("before, statement, named, number",
                         [pytest.param(*c[1:], id=c[0]) for c in REGISTER_IN_A_NUMBER])
def test_the_same_name_declared_as_an_int_is_its_number(before, statement, named, number):
    """Declared with ov.Int or ov.Var (a number known when compiling), the same name is taken as that number."""
    for kind in ("Int", "Var"):
        lines = ["n: ov.%s = %s" % (kind, number), "s: ov.Reg = 0"] + before + [statement.format("n")]
        text, words = program("\n".join(lines))
        assert len(words) % 8 == 0 and "movi %A0 0" in text


def test_an_int_loop_count_runs_its_passes():
    text, _words = program("n: ov.Int = 100\ns: ov.Reg = 0\nfor s in ov.loop(n):" + LOOP_BODY)
    assert "lopi 99 " in text  # the loop instruction takes the count minus one
    # the count as a whole float, a numpy integer, a numpy float with no fraction or a parameter: the same program
    for count in ["1e2", "np.int64(100)", "np.float64(100.0)", "v"]:
        assert program("n: ov.Int = 0\ns: ov.Reg = 0\nfor s in ov.loop(%s):" % count + LOOP_BODY, 100)[0] == text


@pytest.mark.parametrize("body", [
    "r: ov.Reg = 0\nov.send(r)",
    "r: ov.Reg = 0\nov.load(r, 'CH2')",
    "r: ov.Reg = 0\nov.load_protocol(r)",
    "r: ov.Reg = 0\nov.load_crcheck(r)",
    "r: ov.Reg = 0\nov.load_8ch(r)",
    "r: ov.Reg = 0\nov.wait_for_trigger()\nr = ov.capture(1.024e-6, 0, 1.024e-6, [0])\nif r == 1:\n    ov.wait(1e-7)\n"
    "else:\n    ov.wait(2e-7)",
    "r: ov.Reg = 0\nov.wait_for_trigger()\nr = ov.receive(1)\nif r == 1:\n    ov.wait(1e-7)\nelse:\n    ov.wait(2e-7)",
    "r: ov.Reg = 0\nfor r in ov.loop(2):\n    ov.wait(1e-7)",
], ids=["send", "load", "load_protocol", "load_crcheck", "load_8ch", "capture target and branch",
        "receive target and branch", "loop register"])
def test_what_takes_a_register_keeps_taking_one(body):
    text, words = program("q: ov.Reg = 5\n" + body)
    assert "%A1" in text and len(words) % 8 == 0


# (id, statement, value of v, error class of the cause, words of the message): values that are not the number
# written, each refused at its statement
NOT_THE_NUMBER = [
    ("loop fraction", "for s in ov.loop(v):" + LOOP_BODY, 2.5, ValueError,
     "ov.loop: the count 2.5 is not a whole number: write a whole number (an int, or a float with no fraction "
     "such as 1e3)"),
    ("loop small fraction", "for s in ov.loop(v):" + LOOP_BODY, -1e-6, ValueError,
     "ov.loop: the count -1e-06 is not a whole number"),
    ("loop numpy fraction", "for s in ov.loop(v):" + LOOP_BODY, np.float64(2.5), ValueError,
     "ov.loop: the count 2.5 is not a whole number"),
    ("loop bool", "for s in ov.loop(v):" + LOOP_BODY, True, TypeError,
     "ov.loop: the count is True, a bool, not a number: write the number itself"),
    ("loop array", "for s in ov.loop(v):" + LOOP_BODY, np.array([3]), TypeError,
     "ov.loop: the count is an array of shape (1,), not one number"),
    ("wait bool", "ov.wait(v)", True, TypeError, "ov.wait: the width is True, a bool, not a number"),
    ("wait array", "ov.wait(v)", np.array([1e-7]), TypeError, "ov.wait: the width is an array of shape (1,)"),
    ("frame bool", "f: ov.Frame = ov.init_frame(v, 0)", True, TypeError, "ov.init_frame: the frequency is True"),
    ("frame array", "f: ov.Frame = ov.init_frame(v, 0)", np.array([5e6]), TypeError,
     "ov.init_frame: the frequency is an array of shape (1,)"),
    ("phase numpy bool", "ov.inc_phase(v)", np.bool_(True), TypeError, "ov.inc_phase: the phase is True, a bool"),
    ("frame number bool", "ov.inc_frequency([v], 1e6)", True, TypeError, "ov.inc_frequency: a frame number is True"),
    ("play bool", ENV + "\nov.play_wave(e, v, 0, 0)", True, TypeError, "ov.play_wave: the amplitude is True"),
    ("capture bool", "ov.capture(v, 0, 1.024e-6)", True, TypeError, "ov.capture: the acquisition width is True"),
    ("threshold fraction", "ov.set_judge(1, v)", 10.5, ValueError, "ov.set_judge: the threshold 10.5 is not a whole"),
    ("threshold bool", "ov.set_judge(1, v)", True, TypeError, "ov.set_judge: the threshold is True, a bool"),
    ("rotation bool", "ov.set_judge(v, 10)", True, TypeError, "ov.set_judge: the rotation is True, a bool"),
    ("shots fraction", "ov.init_trigger_conf(0, 8e-7, v, 2e-4)", 7.9, ValueError,
     "ov.init_trigger_conf: the shot count 7.9 is not a whole number"),
    ("shots bool", "ov.init_trigger_conf(0, 8e-7, v, 2e-4)", True, TypeError, "the shot count is True, a bool"),
    ("trigger source fraction", "ov.wait_for_trigger_with_source(v)", 0.5, ValueError,
     "ov.wait_for_trigger_with_source: the trigger source 0.5 is not a whole number"),
    ("trigger source bool", "ov.wait_for_trigger_with_source(v)", True, TypeError, "the trigger source is True"),
    ("feedback channel text", "s = ov.receive(v)", "abc", TypeError,
     "Argument 'feedback_rd_chnl' has incorrect type (expected int, got str)"),
    ("feedback channel fraction", "s = ov.receive(v)", 1.5, ValueError,
     "ov.receive: the feedback channel 1.5 is not a whole number"),
    ("feedback channel none", "s = ov.receive(v)", None, TypeError,
     "Argument 'feedback_rd_chnl' has incorrect type (expected int, got NoneType)"),
    ("gaussian amplitude", "g: ov.Envelope = ov.evlp_gaussian(2e-8, 8e9, v)", 0.5, ValueError,
     "ov.evlp_gaussian: amp 0.5 is not used: the envelope's samples peak at 1; set the amplitude where it is played "
     "(ov.play_wave(e, 0.5, freq, phase))"),
    ("gaussian rate", "g: ov.Envelope = ov.evlp_gaussian(2e-8, v)", -8e9, ValueError,
     "ov.evlp_gaussian: the sample rate -8000000000.0 is not a positive number"),
    # channel lists of a capture or a judgement: whole numbers 0 to 7 of a list
    ("capture channel 8", "ov.capture(1.024e-6, 0, 1.024e-6, v)", [1, 2, 3, 4, 5, 6, 7, 8], ValueError,
     "ov.capture: the channel 8 is outside the instrument: its channels are numbered 0 to 7"),
    ("capture channel -1", "ov.capture(1.024e-6, 0, 1.024e-6, v)", [-1], ValueError,
     "ov.capture: the channel -1 is outside the instrument"),
    ("capture channel 2**70", "ov.capture(1.024e-6, 0, 1.024e-6, v)", [2 ** 70], ValueError,
     "ov.capture: the channel 1180591620717411303424 is outside the instrument"),
    ("capture channel text", "ov.capture(1.024e-6, 0, 1.024e-6, v)", ["x"], TypeError,
     "ov.capture: the channel 'x' is no channel number: a channel list holds the whole numbers 0 to 7"),
    ("capture channel float", "ov.capture(1.024e-6, 0, 1.024e-6, v)", [1.0], TypeError,
     "ov.capture: the channel 1.0 is no channel number"),
    ("capture channel bool", "ov.capture(1.024e-6, 0, 1.024e-6, v)", [True], TypeError,
     "ov.capture: a channel is True, a bool"),
    ("judge channel 8", "ov.set_judge(1, 10, v)", [8, 3], ValueError,
     "ov.set_judge: the channel 8 is outside the instrument: its channels are numbered 0 to 7"),
    ("judge channel none", "ov.set_judge(1, 10, v)", [0, None], TypeError,
     "ov.set_judge: the channel None is no channel number"),
    ("judge channels text", "ov.set_judge(1, 10, v)", "", TypeError,
     "Argument 'freq_list' has incorrect type (expected list, got str)"),
    ("judge channels dict", "ov.set_judge(1, 10, v)", {0: 1}, TypeError,
     "Argument 'freq_list' has incorrect type (expected list, got dict)"),
    # envelopes and waveforms: one row of samples
    ("envelope of two rows", "g: ov.Envelope = ov.ins_envelope(v)", np.vstack([np.ones(64), np.zeros(64)]),
     ValueError, "ov.ins_envelope: the envelope is an array of shape (2, 64), not one row of samples: it holds a "
                 "one-dimensional array (samples = np.array([...])); for I and Q, make an envelope of each row "
                 "(samples[0], samples[1])"),
    ("envelope column", "g: ov.Envelope = ov.ins_envelope(v)", np.ones((64, 1)), ValueError,
     "the envelope is an array of shape (64, 1), not one row of samples"),
    ("envelope of one number", "g: ov.Envelope = ov.ins_envelope(v)", np.array(0.5), ValueError,
     "the envelope is an array of shape (), not one row of samples"),
    ("waveform of two rows", "x: ov.ArbWave = ov.init_arbwave(v, 'a')", {"a": np.ones((2, 64))}, ValueError,
     "ov.init_arbwave: the waveform 'a' is an array of shape (2, 64), not one row of samples"),
    ("waveform list", "x: ov.ArbWave = ov.init_arbwave(v, 'a')", {"a": [0.5] * 64}, AttributeError,
     "the waveform 'a' is a list, which has no dtype: a waveform is a numpy array of samples (np.array(samples))"),
    # what plays what
    ("waveform played as an envelope", ARB + "\nov.play_wave(w, 0.5, 0, 0)", 0, TypeError,
     "ov.play_wave: the envelope is a waveform (ov.ArbWave): play_wave takes an envelope (ov.Envelope, from "
     "ov.ins_envelope or ov.evlp_gaussian), and ov.play_arb(w) plays a waveform"),
    ("envelope played as a waveform", ENV + "\nov.play_arb(e)", 0, TypeError,
     "ov.play_arb: the waveform is an envelope (ov.Envelope): play_arb takes a waveform"),
    # the capture's limit in words
    ("capture too long", "ov.capture(v, 0, 1.024e-6)", 8e-6, None,
     "Acquisition width 8e-06 s (8 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs); split it "
     "into several captures"),
    ("capture play too long", "ov.capture(1.024e-6, 0, v)", 5.12e-6, None,
     "Play width 5.12e-06 s (5.12 µs) is longer than a capture takes: at most 4.096e-06 s (4.096 µs)"),
]


@pytest.mark.parametrize("statement, value, error, words", [pytest.param(*c[1:], id=c[0]) for c in NOT_THE_NUMBER])
def test_a_value_that_is_not_the_number_written_is_refused_at_its_statement(statement, value, error, words):
    body = "s: ov.Reg = 0\nov.wait_for_trigger()\n" + statement
    line, quoted, message, cause = refused(body, value)
    lines = statement.split("\n")
    at = 0 if statement.endswith(LOOP_BODY) else len(lines) - 1  # a loop is reported at its `for` line
    assert line == 4 + at and quoted in lines[at]
    assert message.startswith("Function Parse Error, ") and words in message, message
    assert type(cause) is (error or _ir.AssemblyError)


@pytest.mark.parametrize("statement, value", [
    ("ov.capture(1.024e-6, 0, 1.024e-6, v)", [7, 0, np.int64(3)]),
    ("ov.set_judge(1, 10, v)", (0, 7)),
    ("ov.set_judge(1, 10.0, v)", []),
    ("g: ov.Envelope = ov.ins_envelope(v)", np.ones(64)),
    ("g: ov.Envelope = ov.evlp_gaussian(2e-8, 8e9, v)", 1.0),
    ("ov.wait_for_trigger_with_source(v)", np.int64(1)),
    ("ov.init_trigger_conf(0, 8e-7, v, 2e-4)", 1e3),
    ("s = ov.receive(v)", np.int64(2)),
], ids=["capture channels", "judge channels tuple", "judge whole float, no channel", "envelope row",
        "gaussian amplitude 1", "trigger source numpy", "shots 1e3", "feedback channel numpy"])
def test_the_numbers_written_keep_compiling(statement, value):
    _text, words = program("s: ov.Reg = 0\nov.wait_for_trigger()\n" + statement, value)
    assert len(words) % 8 == 0
