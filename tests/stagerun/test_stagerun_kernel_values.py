"""A value a kernel gave that a pass converts only when it reads it (a wait's width, a channel name, a judgement
rotation) is refused in the kernel's report at the statement that gave it: the class of the error the conversion
raised, its text after the report's header, on both routes of a run."""
import pytest

from velmora.orvix import _ir, _stagerun
from velmora.orvix.kernel import SimulationKernel

# (statement on line 4, error class, its text after the header)
CASES = [
    ('ov.wait("100ns")', ValueError, "could not convert string to float: '100ns'"),
    ("ov.wait(None)", TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    ("ov.trigger(1)", TypeError, "Argument 'channel' has incorrect type (expected str, got int)"),
    ('ov.trigger("CH9")', ValueError, 'IO channel "CH9" is out of CH1-CH8'),
    ("ov.count_start(1)", TypeError, "Argument 'channel' has incorrect type (expected str, got int)"),
    ("ov.load(1, 2)", TypeError, "Argument 'channel' has incorrect type (expected str, got int)"),
    ("ov.wait(1j)", TypeError, "float() argument must be a string or a real number, not 'complex'"),
    ('ov.wait(float("inf"))', OverflowError, "cannot convert float infinity to integer"),
    ("ov.play_wave(e, 0.5j, 0, 0)", TypeError, "'>' not supported between instances of 'complex' and 'int'"),
    ("ov.play_wave(e, 0.5, 1j, 0)", TypeError, "type complex doesn't define __round__ method"),
    ("ov.set_judge(0.5+0.25j, 100)", _ir.AssemblyError,
     'the rotation part 0.5 of "prot 0xff 0.5 0.25" is not a whole number; the sequencer takes whole rotation values'),
]


def run(statement):
    src = (f"def k():\n    e: ov.Envelope = ov.evlp_gaussian(64e-9)\n    ov.wait_for_trigger()\n    {statement}\n"
           "    ov.wait(1e-6)\n")
    return _stagerun.stagerun(SimulationKernel.form_kernel(src))


@pytest.mark.parametrize("program_route", [True, False], ids=["program", "calls"])
@pytest.mark.parametrize("statement, error, text", CASES, ids=[c[0] for c in CASES])
def test_refused_at_the_statement_with_its_own_class_and_text(statement, error, text, program_route):
    _stagerun._set_program_route(program_route)
    try:
        with pytest.raises(error) as info:
            run(statement)
    finally:
        _stagerun._set_program_route(True)
    assert type(info.value) is error
    assert str(info.value) == f'in kernel k, line 4, "{statement}":\n{text}'


def test_the_original_error_is_the_cause():
    with pytest.raises(ValueError) as info:
        run('ov.wait("100ns")')
    assert type(info.value.__cause__) is ValueError and str(info.value.__cause__) == text_of_float("100ns")


def text_of_float(value):
    try:
        float(value)
    except ValueError as e:
        return str(e)


def test_the_judgement_instructions_keep_their_own_line():
    k = SimulationKernel.form_kernel("def k():\n    ov.wait(1e-6)\n    ov.set_judge(1, 100)\n")
    prot, pth = k.instruction_list[1:3]
    assert prot.line == 0 and pth.line == 0
    assert prot._kernel_line == 3 and pth._kernel_line == 3  # the statement's line, noted beside


class Tree:
    """A syntax tree whose body cannot be read."""

    @property
    def body(self):
        raise RuntimeError("no body")


def test_a_kernel_whose_tree_cannot_be_read_leaves_the_original():
    k = SimulationKernel.form_kernel('def k():\n    ov.wait(1e-6)\n    ov.wait("100ns")\n')
    k.top_node = Tree()
    with pytest.raises(ValueError) as info:
        _stagerun.stagerun(k)
    assert str(info.value) == "could not convert string to float: '100ns'"


class Unmade(ValueError):
    """An error class that cannot be made from one text."""

    def __init__(self, a, b):
        super().__init__(f"{a} {b}")


class Width:
    """A wait width whose conversion raises an error of a class made from two values."""

    def __float__(self):
        raise Unmade("no", "float")


def test_an_error_class_not_made_from_one_text_goes_on_unchanged():
    src = "def k(w: ov.Var):\n    ov.wait(w)\n"
    with pytest.raises(Unmade) as info:
        _stagerun.stagerun(SimulationKernel.form_kernel(src, (Width(),)))
    assert str(info.value) == "no float"


# (kernel body, error class, line and statement of the report): the statement inside a block
NESTED = [
    ('r: ov.Reg = 0\nfor r in ov.loop(3):\n    ov.wait(1e-6)\n    ov.wait("100ns")', ValueError, 5, 'ov.wait("100ns")'),
    ('while True:\n    ov.wait_for_trigger()\n    ov.wait("100ns")', ValueError, 4, 'ov.wait("100ns")'),
    ("r: ov.Reg = 0\nif r == 1:\n    ov.wait(1e-6)\n    ov.trigger(1)\nelse:\n    ov.wait(1e-6)", TypeError, 5,
     "ov.trigger(1)"),
    ("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(1e-6)\n    ov.set_judge(0.5, 3)", _ir.AssemblyError, 5,
     "ov.set_judge(0.5, 3)"),
]


@pytest.mark.parametrize("body, error, line, statement", NESTED, ids=["hardware-loop", "endless", "branch", "unrolled"])
def test_refused_at_a_statement_inside_a_block(body, error, line, statement):
    src = "def k():\n" + "".join("    " + text + "\n" for text in body.split("\n"))
    with pytest.raises(error) as info:
        _stagerun.stagerun(SimulationKernel.form_kernel(src))
    assert str(info.value).startswith(f'in kernel k, line {line}, "{statement}":\n')


class Quiet(SimulationKernel):
    """A kernel whose report returns instead of raising."""

    def _raise_error(self, error_type, node, msg):
        return None


class Loud(SimulationKernel):
    """A kernel whose report raises an error of its own."""

    def _raise_error(self, error_type, node, msg):
        raise KeyError("report failed")


@pytest.mark.parametrize("cls, error, text", [
    (Quiet, ValueError, "could not convert string to float: '100ns'"),
    (Loud, ValueError, "could not convert string to float: '100ns'"),
], ids=["returns", "raises-another-class"])
def test_a_report_that_returns_or_fails_leaves_the_original(cls, error, text):
    k = cls.form_kernel('def k():\n    ov.wait(1e-6)\n    ov.wait("100ns")\n')
    with pytest.raises(error) as info:
        _stagerun.stagerun(k)
    assert str(info.value) == text
