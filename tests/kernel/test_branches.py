"""Register branches and if statements on run-time branch functions."""
import pytest

from velmora.orvix import kernel as kmod

from velmora.orvix._ir import IRJumpConditional, IRJumpInside, IRTimingPlaceholder, IRWait
from walk_helpers import kernel_of, kinds, refusal

REG = "r: ov.Reg = 0\n"


def test_register_branch_layout_and_shared_tags():
    k = kernel_of("""
        r: ov.Reg = 0
        if r == 5:
            ov.wait(4e-9)
    """)
    jc, then, inside, else_label, wait, end_label = k.instruction_list[1:]
    assert isinstance(jc, IRJumpConditional) and (jc.idx, jc.result, jc.feedback_chnl) == (0, 5, 0)
    assert then.width == 4e-9 and isinstance(inside, IRJumpInside)
    assert isinstance(else_label, IRTimingPlaceholder) and isinstance(end_label, IRTimingPlaceholder)
    assert else_label.tag == jc.tag and end_label.tag == inside.tag and jc.tag != inside.tag
    assert isinstance(wait, IRWait) and wait.width == 4e-9 and wait.kernel is k
    assert all(x.kernel is None and x.line == 0 for x in (jc, inside, else_label, end_label))


def test_elif_chain_nests_inside_the_else_arm():
    k = kernel_of("""
        r: ov.Reg = 0
        if r == 1:
            ov.wait(4e-9)
        elif r == 2:
            ov.wait(8e-9)
        else:
            ov.wait(12e-9)
    """)
    names = kinds(k.instruction_list[1:])
    assert names == ["IRJumpConditional", "IRWait", "IRJumpInside", "IRTimingPlaceholder",
                     "IRJumpConditional", "IRWait", "IRJumpInside", "IRTimingPlaceholder", "IRWait", "IRWait",
                     "IRTimingPlaceholder", "IRWait", "IRTimingPlaceholder"]
    widths = [x.width for x in k.instruction_list if isinstance(x, IRWait)]
    assert widths == [4e-9, 8e-9, 12e-9, 4e-9, 4e-9]


def test_binary_constant_and_received_channel():
    k = kernel_of("""
        r: ov.Reg = 0
        r = ov.receive(2)
        if r == 0b0101:
            pass
    """)
    jc = k.instruction_list[2]
    assert (jc.result, jc.feedback_chnl) == (5, 2)


@pytest.mark.parametrize("test, message", [
    ("r", "Unknown judgement type"),
    ("True", "Unknown judgement type"),
    ("r == 1 and r == 2", "Unknown judgement type"),
    ("r != 1", "Unknown comparison operator <ast.NotEq object"),
    ("r >= 1", "Unknown comparison operator <ast.GtE object"),
    ("r in [1]", "Unknown comparison operator <ast.In object"),
    ("1 == r", "Symbol comparisons are not allowed"),
    ("r == -1", "Symbol comparisons are not allowed"),
    ("r == r", "Symbol comparisons are not allowed"),
    ("r == 65536", "A register is compared with a whole number from 0 to 65535 (the branch line holds it in 16 bits), "
                   "got 65536"),
    ("r == 1099511627776", "got 1099511627776"),
    ("r == 1.0", "A register is compared with a whole number from 0 to 65535"),
    ("r == True", "got True"),
    ("r == 'a'", "got 'a'"),
    ("r == None", "got None"),
    ("r == 1 == 2", "Chained comparisons are not allowed"),
    ("n == 1", 'Variable "n" is not a register'),
    ("v == 1", 'Variable "v" is not a register'),
    ("np.any(1)", "Unallowed if condition: only an ov function with a run-time branch can be called in the test"),
    ("f(1)", "Unallowed if condition: only an ov function with a run-time branch can be called in the test"),
    ("ov.wait(1e-9)", "Unallowed if condition: ov.wait has no run-time branch"),
    ("ov.nothing_here()", "Unallowed if condition: ov.nothing_here has no run-time branch"),
])
def test_refused_tests(test, message):
    text = refusal(REG + "n: ov.Int = 1\nv: ov.Var = 1\nif " + test + ":\n    ov.wait(4e-9)")
    assert message in text.split(":\n", 1)[1]


def test_a_constant_the_branch_line_cannot_hold_is_refused_at_the_if_line():
    # it reached the assembler's operand check, which could only name the definition
    text = refusal("r: ov.Reg = 0\nov.wait(1e-7)\nif r == 65536:\n    ov.wait(4e-9)")
    assert '"r == 65536"' in text.split(":\n", 1)[0] and "line 4" in text.split(":\n", 1)[0]
    assert text.split(":\n", 1)[1].endswith("got 65536")


@pytest.mark.parametrize("declared", ["", REG], ids=["nothing declared", "another register declared"])
def test_an_undeclared_name_in_a_branch_test_is_told_to_be_declared(declared):
    text = refusal(declared + "if x == 1:\n    ov.wait(4e-9)")
    assert text.split(":\n", 1)[1] == ('Variable "x" is not declared: a branch compares a register with a constant; '
                                       'declare it as a register before the branch: `x: ov.Reg = 0`')


@pytest.mark.parametrize("declaration", ["n: ov.Int = 1", "v: ov.Var = 1", "f: ov.Frame = ov.init_frame(5e6, 0)",
                                         "e: ov.Envelope = ov.evlp_gaussian(40e-9)"])
def test_a_declared_name_that_is_no_register_is_told_so(declaration):
    name = declaration.split(":")[0]
    text = refusal(declaration + "\nif " + name + " == 1:\n    ov.wait(4e-9)")
    assert text.split(":\n", 1)[1] == (f'Variable "{name}" is not a register: a branch compares a register with a '
                                       'constant')


def test_greater_than_names_the_comparison():
    text = refusal(REG + "if r > 1:\n    pass")
    assert text.split(":\n", 1)[1].startswith("<ast.Compare object") and text.endswith(" are not allowed")


def test_a_comparison_statement_appends_a_lone_conditional_jump():
    k = kernel_of(REG + "r == 1")
    assert kinds(k.instruction_list) == ["IRMov", "IRJumpConditional"]


def test_ever_triggered_goes_to_its_hook():
    k = kernel_of("""
        if ov.ever_triggered():
            ov.wait(4e-9)
        else:
            ov.wait(8e-9)
    """)
    names = kinds(k.instruction_list)
    assert names[:1] == ["IRClearEvent"] and "IRLoadEvent" in names and "IRJumpEvent" in names
    waits = [x for x in k.instruction_list if isinstance(x, IRWait)]
    assert [w.width for w in waits] == [8e-9, 4e-9]  # else part first, then the if part
    assert all(w.kernel is not k and w.kernel.parent is k for w in waits)


def test_ever_triggered_keyword_is_refused():
    assert refusal("if ov.ever_triggered(x=1):\n    pass").endswith(
        ":\nFunction ov.ever_triggered could not have keywords")


def test_a_branch_inside_a_hardware_loop_is_compiled_in_each_scope():
    k = kernel_of("""
        r: ov.Reg = 0
        for r in ov.loop(2):
            if r == 1:
                ov.wait(4e-9)
    """)
    waits = [x for x in k.instruction_list if isinstance(x, IRWait) and x.width == 4e-9 and x.line == 0]
    assert len(waits) == 2  # the closing wait of each copy of the body
    assert all(w.kernel is not k and w.kernel.parent is k for w in waits)
    assert waits[0].kernel is not waits[1].kernel


def test_get_compare_type():
    import ast
    k = kernel_of("pass")
    node = ast.parse("if r == 1:\n    pass").body[0]
    assert [type(op) for op in k._get_compare_type(node)] == [ast.Eq]
    bad = ast.parse("if r:\n    pass").body[0]
    with pytest.raises(kmod.KernelParseError, match="Unallowed variable declaration"):
        k._get_compare_type(bad)
