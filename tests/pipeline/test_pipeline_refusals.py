"""Values a kernel gives that will not fit their machine fields are refused before assembly, in the kernel's
report (kernel, line, statement), with the value, the range and the unit; values at the edge of a field pass
and assemble."""
import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _errors, _ir, _translate
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.arange(1.0, 65.0) / 100}
ENV = "e: ov.Envelope = ov.ins_envelope(np.ones(64))\n"
ARB = "w: ov.ArbWave = ov.init_arbwave(waves, 'a')\n"
REG = "r: ov.Reg = 0\n"


def kernel_of(body, cls=kmod.Kernel):
    src = "def k(waves: ov.Var):\n" + "".join("    " + line + "\n" for line in body.strip("\n").split("\n"))
    return cls.form_kernel(src, (WAVES,))


def refusal(line, statement, message):
    return 'in kernel k, line %d, "%s":\n%s' % (line, statement, message)


WAIT_RANGE = '"witi" takes 0 to 2147483647 cycles of 4 ns (0 to 8.589934588 s)'
HZ_RANGE = "(0 to 7999999998.14 Hz)"
CAPI_RANGE = '"capi" takes 0 to 65535 cycles of 4 ns (0 to 0.00026214 s)'


REFUSED = [
    ("ov.wait(100)", 2, "ov.wait(100)",
     "the wait 24999999993 cycles of 4 ns (99.999999972 s) is out of range: " + WAIT_RANGE),
    ("ov.wait(8.6)", 2, "ov.wait(8.6)",
     "the wait 2149999993 cycles of 4 ns (8.599999972 s) is out of range: " + WAIT_RANGE),
    ("ov.wait(1e-7)\nov.wait(-1e-6)", 3, "ov.wait(-1e-6)", "the wait -1e-06 s is negative: a wait takes 0 s or more"),
    ("ov.wait(np.nan)", 2, "ov.wait(np.nan)", "the wait nan s is not a number: a wait takes 0 s or more"),
    ("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(1e-7)\n    ov.wait(100)", 5, "ov.wait(100)",
     "the wait 24999999994 cycles of 4 ns (99.999999976 s) is out of range: " + WAIT_RANGE),
    (ENV + "ov.play_wave(e, -2, 0, 0)", 3, "ov.play_wave(e, -2, 0, 0)",
     'the amplitude code -65534 (amplitude -2) is out of range: "plyi" takes amplitude 0 to 1 (the codes 0 to 32767)'),
    (ENV + "ov.play_wave(e, 0.5, -1e6, 0)", 3, "ov.play_wave(e, 0.5, -1e6, 0)",
     'the frequency word -536871 (-1000000.16391 Hz) is out of range: "plyi" takes 0 to 4294967295 ' + HZ_RANGE),
    (ENV + "ov.play_wave(e, 0.5, 0, -1)", 3, "ov.play_wave(e, 0.5, 0, -1)",
     'the phase word -326 is out of range: "plyi" takes 0 to 65535'),
    (REG + "r = ov.capture(1.024e-6, 1.0, 1.024e-6)", 3, "r = ov.capture(1.024e-6, 1.0, 1.024e-6)",
     "the capture delay 250000000 cycles of 4 ns (1 s) is out of range: " + CAPI_RANGE),
    ("ov.capture(1.024e-6, -1e-6, 1.024e-6)", 2, "ov.capture(1.024e-6, -1e-6, 1.024e-6)",
     "the capture delay -250 cycles of 4 ns (-1e-06 s) is out of range: " + CAPI_RANGE),
    (REG + "for r in ov.loop(2**32 + 1):\n    ov.wait(1e-7)", 3, "for r in ov.loop(2**32 + 1):\n        ov.wait(1e-7)",
     'the loop count minus one 4294967296 is out of range: "lopi" takes 0 to 4294967295'),
    ("f: ov.Frame = ov.init_frame(-1e8, 0)", 2, "f: ov.Frame = ov.init_frame(-1e8, 0)",
     'the frequency word -53687091 (-99999999.6275 Hz) is out of range: "fmsi" takes 0 to 4294967295 ' + HZ_RANGE),
    ("f: ov.Frame = ov.init_frame(9e9, 0)", 2, "f: ov.Frame = ov.init_frame(9e9, 0)",
     'the frequency word 4831838208 (9000000000 Hz) is out of range: "fmsi" takes 0 to 4294967295 ' + HZ_RANGE),
    ("f: ov.Frame = ov.init_frame(1e8, 1e12)", 2, "f: ov.Frame = ov.init_frame(1e8, 1e12)",
     'the phase word 21361414861763489792 is out of range: "fmsi" takes 0 to 4294967295'),
    (ARB + "ov.wait(100)\nov.play_arb(w)", 4, "ov.play_arb(w)",
     'the delay before the waveform-memory play 25000000000 cycles of 4 ns (100 s) is out of range: '
     '"plyiddr" takes 0 to 4294967295 cycles of 4 ns (0 to 17.17986918 s)'),
    (ARB + "ov.wait_for_trigger_with_source(5)\nov.play_arb(w)", 4, "ov.play_arb(w)",
     'the trigger source 5 is out of range: "plyiddr" takes 0 to 1'),
    ("ov.init_trigger_conf(0, 8e-7, 2**40, 2e-4)", 2, "ov.init_trigger_conf(0, 8e-7, 2**40, 2e-4)",
     'the trigger shot count 1099511627776 is out of range: "gtsi" takes 0 to 4294967295'),
    ("ov.init_trigger_conf(0, 8e-7, 10, 1.0)", 2, "ov.init_trigger_conf(0, 8e-7, 10, 1.0)",
     'the trigger period 31249999 is out of range: "gtsi" takes 0 to 65535'),
]


@pytest.mark.parametrize("body, line, statement, message", REFUSED)
def test_a_value_out_of_its_field_is_refused_at_its_kernel_line(body, line, statement, message):
    with pytest.raises(_ir.AssemblyError) as info:
        stagerun(kernel_of(body))
    assert str(info.value) == refusal(line, statement, message)


@pytest.mark.parametrize("at", range(len(REFUSED)))
def test_a_refused_line_is_refused_again_every_time_beside_lines_that_fit(at):
    """A line's text that once did not fit is refused at every later translation too, and the lines that fit
    beside it stay accepted (the answers for a text are kept between translations)."""
    body, line, statement, message = REFUSED[at]
    for _ in range(3):
        _data, text = stagerun(kernel_of("ov.wait(1e-7)\nov.wait(2e-7)"))
        assert Abi.compile(text)
        with pytest.raises(_ir.AssemblyError) as info:
            stagerun(kernel_of(body))
        assert str(info.value) == refusal(line, statement, message)


def test_a_capture_width_off_the_grid_names_the_divisor_and_the_width():
    with pytest.raises(_errors.CaptureError) as info:
        stagerun(kernel_of("ov.wait(1e-7)\nov.capture(1.0e-8, 0, 1.024e-6)"))
    assert str(info.value) == refusal(3, "ov.capture(1.0e-8, 0, 1.024e-6)",
                                      "[error 0x1000]-CaptureError capi acq_time is not divisible by 16 ns: "
                                      "the acquisition width 1e-08 s is 10 ns")


@pytest.mark.parametrize("body", [
    "ov.wait(8.5)",
    "ov.wait(0)",
    ENV + "ov.play_wave(e, 1.0, 0, 0)",
    ENV + "ov.play_wave(e, 0, 0, 0)",
    "ov.capture(4.096e-6, 0.000262, 4.096e-6)",
    REG + "for r in ov.loop(2**32):\n    ov.wait(1e-7)",
    ARB + "ov.wait(17)\nov.play_arb(w)",
    ARB + "ov.wait_for_trigger_with_source(1)\nov.play_arb(w)",
    "ov.init_trigger_conf(0, 8e-7, 2**32 - 1, 2e-4)",
    "f: ov.Frame = ov.init_frame(7.9e9, 0)",
])
def test_values_at_the_edge_of_their_fields_assemble(body):
    _data, text = stagerun(kernel_of(body))
    assert Abi.compile(text)


def test_a_subclass_of_the_kernel_reports_through_its_own_raise_error():
    seen = []

    class Mine(kmod.Kernel):
        def _raise_error(self, error_type, node, msg):
            seen.append((error_type, node.lineno, msg))
            raise RuntimeError("mine")

    with pytest.raises(RuntimeError, match="mine"):
        stagerun(kernel_of("ov.wait(1e-7)\nov.wait(100)", cls=Mine))
    assert seen == [(_ir.AssemblyError, 3,
                     "the wait 24999999993 cycles of 4 ns (99.999999972 s) is out of range: " + WAIT_RANGE)]


class NoReport:
    """A kernel double with no report of its own: the refusal names the line alone."""
    instr_target_map = {}


class ReportReturns(NoReport):
    """A kernel double whose report returns instead of raising."""
    top_node = None

    def _raise_error(self, error_type, node, msg):
        return None


class MyDelay(_ir.IRDelay):
    pass


@pytest.mark.parametrize("cls", [_ir.IRDelay, MyDelay])
@pytest.mark.parametrize("kernel", [NoReport(), ReportReturns()])
def test_the_translator_refuses_a_filler_out_of_range_without_a_kernel_report(cls, kernel):
    delay = cls(100.0)
    delay.line = 7
    with pytest.raises(_ir.AssemblyError) as info:
        _translate.NormalTranslator().gen_program([delay], kernel)
    assert str(info.value) == ("kernel line 7: the wait 25000000000 cycles of 4 ns (100 s) is out of range: "
                               + WAIT_RANGE)


class MyWait(_ir.IRWait):
    pass


@pytest.mark.parametrize("cls", [_ir.IRWait, MyWait])
@pytest.mark.parametrize("width, text", [(-4e-9, "the wait -4e-09 s is negative"), (-1, "the wait -1.0 s is negative"),
                                         (float("nan"), "the wait nan s is not a number")])
def test_the_runner_refuses_a_wait_no_sequencer_keeps_before_the_rules(cls, width, text):
    from doubles import KernelDouble
    w = cls(width)
    w.line = 5
    with pytest.raises(_ir.AssemblyError) as info:
        stagerun(KernelDouble([_ir.IRNop(), w]))
    assert str(info.value) == "kernel line 5: " + text + ": a wait takes 0 s or more"


REG_RANGE = '"%s" takes a general register %%A0 to %%A7 (register 0 to 7, 8 registers)'
NINE = "".join("r%d: ov.Reg = 0\n" % i for i in range(8))


@pytest.mark.parametrize("body, line, statement, message", [
    ('ov.send("x")', 2, 'ov.send("x")', 'the register "%Ax" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    ("ov.send(8)", 2, "ov.send(8)", 'the register "%A8" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    ("ov.send(-1)", 2, "ov.send(-1)", 'the register "%A-1" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    ("ov.send(2.5)", 2, "ov.send(2.5)", 'the register "%A2.5" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    ("x: ov.Int = 9\nx = ov.receive(0)", 3, "x = ov.receive(0)",
     'the register "%A9" is not one of the sequencer\'s: ' + REG_RANGE % "nlw"),
    # the move of a capture's judgement into its register notes the assignment's line
    ("x: ov.Int = 12\nx = ov.capture(1.024e-6, 0, 1.024e-6)", 3, "x = ov.capture(1.024e-6, 0, 1.024e-6)",
     'the register "%A12" is not one of the sequencer\'s: ' + REG_RANGE % "jmov"),
    ('x: ov.Int = "A1"\nov.load(x)', 3, "ov.load(x)",
     'the register "%AA1" is not one of the sequencer\'s: ' + REG_RANGE % "ctrd"),
    ('ov.send("\u0663")', 2, 'ov.send("\u0663")',
     'the register "%A\u0663" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    ('ov.load(None)', 2, "ov.load(None)",
     'the register "%ANone" is not one of the sequencer\'s: ' + REG_RANGE % "ctrd"),
])
def test_a_register_the_sequencer_lacks_is_refused_at_its_using_line(body, line, statement, message):
    with pytest.raises(_ir.AssemblyError) as info:
        stagerun(kernel_of(body))
    assert str(info.value) == refusal(line, statement, message)


@pytest.mark.parametrize("extra, line", [(1, 10), (3, 10)])
def test_a_ninth_register_is_refused_where_it_is_declared(extra, line):
    body = NINE + "".join("s%d: ov.Reg = 0\n" % i for i in range(extra)) + "ov.wait(1e-7)"
    with pytest.raises(kmod.KernelParseError) as info:
        stagerun(kernel_of(body))
    assert str(info.value) == refusal(
        line, "s0: ov.Reg = 0",
        'Register "s0" would be register 8: the sequencer has 8 general registers, 0 to 7 (%A0 to %A7), '
        "so a kernel declares at most 8 registers with ov.Reg")


def test_eight_registers_assemble():
    _data, text = stagerun(kernel_of(NINE + "ov.send(r7)\nov.wait(1e-7)"))
    assert "nsw %A7" in text
    assert Abi.compile(text)


@pytest.mark.parametrize("value, shown", [("1.5", "1.5"), ("2.0", "2.0"), ('"abc"', "'abc'"), ('"0"', "'0'"),
                                          ("True", "True"), ("None", "None")])
def test_a_register_declared_with_no_whole_number_is_refused_where_it_is_declared(value, shown):
    with pytest.raises(kmod.KernelParseError) as info:
        stagerun(kernel_of("r: ov.Reg = %s\nov.wait(1e-7)" % value))
    assert str(info.value) == refusal(
        2, "r: ov.Reg = %s" % value,
        'Register "r" is declared with %s: a register holds a whole number (an int); declare it with one, for '
        "example `r: ov.Reg = 0`" % shown)


@pytest.mark.parametrize("value", ["np.int64(3)", "-5", "2**31 - 1"])
def test_a_register_declared_with_a_whole_number_assembles(value):
    _data, text = stagerun(kernel_of("r: ov.Reg = %s\nov.send(r)\nov.wait(1e-7)" % value))
    assert Abi.compile(text)


def test_a_register_value_out_of_the_load_field_is_refused_before_assembly():
    with pytest.raises(_ir.AssemblyError) as info:
        stagerun(kernel_of("r: ov.Reg = 2**31\nov.wait(1e-7)"))
    assert str(info.value).endswith('\nthe immediate value 2147483648 is out of range: "movi" takes -2147483648 to '
                                    "2147483647")


EVENTS = '"eclr" takes the events !E0 to !E15, !DRED, !PLED and !EVTG, joined by "|"'


@pytest.mark.parametrize("item, message", [
    (lambda: _ir.IRNsw("x"), 'the register "%Ax" is not one of the sequencer\'s: ' + REG_RANGE % "nsw"),
    (lambda: _ir.IRLoadEvent(8), 'the register "%A8" is not one of the sequencer\'s: ' + REG_RANGE % "elw"),
    (lambda: _ir.IRClearEvent("!E16"), 'the event "!E16" is not one of the sequencer\'s: ' + EVENTS),
    (lambda: _ir.IRClearEvent("!E0|"), 'the event "!E0|" is not one of the sequencer\'s: ' + EVENTS),
    (lambda: _ir.IRClearEvent("E0"), 'the event "E0" is not one of the sequencer\'s: ' + EVENTS),
    (lambda: _ir.IRClearEvent(""), 'the line "eclr " gives 0 operands: "eclr" takes 1 (the first missing: mask)'),
    (lambda: _ir.IRMov(0, "0x1g"), 'the immediate value "0x1g" is not a whole number: "movi" takes '
                                   '-2147483648 to 2147483647'),
], ids=["nsw-text", "elw-8", "eclr-E16", "eclr-trailing-bar", "eclr-no-bang", "eclr-empty", "movi-bad-hex"])
def test_the_translator_refuses_an_operand_the_assembler_cannot_read(item, message):
    ir = item()
    ir.line = 7
    with pytest.raises(_ir.AssemblyError) as info:
        _translate.NormalTranslator().gen_program([ir], NoReport())
    assert str(info.value) == "kernel line 7: " + message
