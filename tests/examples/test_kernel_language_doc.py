"""Every example of the kernel-language reference runs as written, and the reference covers every kernel
function and the statement forms the compiler accepts."""
import pathlib
import re
import runpy

import pytest

from velmora.orvix._functions import KernelFunction

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "kernel-language.md"
TEXT = DOC.read_text()
BLOCKS = re.findall(r"^```python\n(.*?)^```$", TEXT, flags=re.S | re.M)


def test_the_reference_has_its_examples():
    assert len(BLOCKS) >= 8


@pytest.mark.parametrize("index", range(len(BLOCKS)))
def test_example_runs(index, tmp_path, monkeypatch, capsys):
    """Each example stands alone (its own imports), as a reader copies it; it runs as a script file, since
    a kernel's source is read from its file."""
    script = tmp_path / f"reference_example_{index}.py"
    script.write_text(BLOCKS[index])
    monkeypatch.chdir(tmp_path)
    runpy.run_path(str(script), run_name="__main__")


@pytest.mark.parametrize("name", sorted(KernelFunction.all_func))
def test_every_kernel_function_is_described(name):
    assert f"`{name}(" in TEXT


@pytest.mark.parametrize("form", ["`if r == c:`", "`for x in values:`", "`for r in ov.loop(n):`",
                                  "`while True:`", "`if ov.ever_triggered():`", "`stagerun(k)`",
                                  "`Abi.compile(text)`", "What it models"])
def test_every_statement_form_and_result_is_described(form):
    assert form in TEXT


# The reference's table of errors: a kernel body that meets each, and the words of its message.
ERRORS = [
    ("for x in range(3):\n    ov.wait(40e-9)", "the iter variable x is not defined"),
    ("i: ov.Var = 0\nfor i in range(2):\n    x: ov.Var = 1", 'Variable "x" has been defined'),
    ("x: int = 3", "Unallowed variable declaration"),
    ("x: ov.Var = 1\nx = 2", "Unallowed variable declaration"),
    ("ov.wait(width=40e-9)", "Function ov.wait could not have keywords"),
    ("ov.wait(delay)", "Function Parse Error, name 'delay' is not defined"),
    ("ov.play_wave(ov.evlp_gaussian(20e-9))", "Function Parse Error, name 'ov' is not defined"),
    ("r: ov.Reg = 0\nif r != 1:\n    ov.wait(40e-9)", "Unknown comparison operator"),
    ("r: ov.Reg = 0\nif r > 1:\n    ov.wait(40e-9)", "are not allowed"),
    ("r: ov.Reg = 0\nif 1 == r:\n    ov.wait(40e-9)", "Symbol comparisons are not allowed"),
    ("n: ov.Int = 1\nif n == 1:\n    ov.wait(40e-9)", 'Variable "n" is not a register'),
    ("x: ov.Var = 0\nfor x in [1, 2]:\n    pass", "Unallowed if condition"),
    ("while 1:\n    ov.wait(40e-9)", "not allowed while"),
    ("\n".join(f"f{i}: ov.Frame = ov.init_frame(1e6, 0)" for i in range(18)),
     "Too many frames, exceeding the maximum supported number 16"),
    ("r: ov.Reg = 0\nfor r in ov.loop(0 - 1):\n    ov.wait(100e-9)", "the loop count is less than 0."),
    ("ov.capture(1e-6, 0, 1e-6)", "[error 0x1000]-CaptureError capi acq_time is not divisible by 16 ns: "
                                  "the acquisition width 1e-06 s is 1000 ns"),
    ("ov.capture(8e-6, 0, 1e-6)", "Acquisition width 8e-06 s (8 µs) is longer than a capture takes: at most "
                                  "4.096e-06 s (4.096 µs); split it into several captures"),
    ("e: ov.Envelope = ov.evlp_gaussian(20e-9)\nov.play_wave(e, 1.5, 0, 0)",
     "[error 0x1000]-PlayError Play-Wave has a playback amplitude of more than 1"),
    ("r: ov.Reg = 0\nfor r in ov.loop(3):\n    ov.wait(8e-9)", "[error 0x1000]-TimingError Instructions can not arrange"),
    ("ov.wait(8e-9)\nif ov.ever_triggered():\n    ov.wait(2e-7)",
     "[error 0x1000]-TimingError Instructions can not arrange: a trigger branch needs a wait of at least 20 ns right "
     "before it (16 ns when that wait follows ov.wait_for_trigger()); lengthen the wait before it or add one"),
    ("xs: ov.Var = [1]\nxs.append(2)", "Unallowed function call"),
    ("ov.wait(100)", 'the wait 24999999993 cycles of 4 ns (99.999999972 s) is out of range: "witi" takes 0 to '
                     '2147483647 cycles of 4 ns (0 to 8.589934588 s)'),
    ("ov.wait(-1e-6)", "the wait -1e-06 s is negative: a wait takes 0 s or more"),
]


@pytest.mark.parametrize("body, message", ERRORS)
def test_the_errors_the_reference_lists_are_the_compilers(body, message):
    from velmora.orvix._stagerun import stagerun
    from velmora.orvix.kernel import form_kernel

    source = "def probe():\n" + "".join(f"    {line}\n" for line in body.splitlines())
    with pytest.raises(Exception) as error:
        stagerun(form_kernel(source))
    assert message in str(error.value)
    assert message in TEXT
