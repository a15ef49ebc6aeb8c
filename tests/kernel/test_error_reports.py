"""Kernel error reports: the walk's refusals and the checkers' findings."""
import ast

import pytest

from kernel_support import Kernel, KernelParseError, source

BODY = source('''
    @decorator
    def report(a: int):
        x = 1
        for i in range(3): y = i
        if a:
            z = 2
        w = (1 +
             2)
        p = 1; q = 2
''')


class IR:
    """An instruction as a checker names it: only its line is read."""

    def __init__(self, line):
        self.line = line


class TimingError(Exception):
    pass


def parsed():
    k = Kernel(src=BODY)
    k.top_node = ast.parse(k.top_src)
    k.name = "report"
    return k


def stmt(k, i):
    return k.top_node.body[0].body[i]


def test_report_text_names_kernel_line_and_segment():
    k = parsed()
    with pytest.raises(KernelParseError) as info:
        k._raise_error(KernelParseError, stmt(k, 0), "refused")
    assert str(info.value) == 'in kernel report, line 3, "x = 1":\nrefused'


def test_multiline_segment_is_quoted_whole():
    k = parsed()
    with pytest.raises(KernelParseError) as info:
        k._raise_error(KernelParseError, stmt(k, 3), "m")
    assert str(info.value) == 'in kernel report, line 7, "w = (1 +\n         2)":\nm'


def test_node_without_end_position_reports_none():
    k = parsed()
    node = ast.Name(id="x", ctx=ast.Load(), lineno=4, col_offset=0)
    with pytest.raises(KernelParseError) as info:
        k._raise_error(KernelParseError, node, 5)
    assert str(info.value) == 'in kernel report, line 4, "None":\n5'


def test_node_without_position_fails_reading_its_line():
    k = parsed()
    with pytest.raises(AttributeError):
        k._raise_error(KernelParseError, ast.arguments(), "m")


@pytest.mark.parametrize("make", [
    lambda: ast.Name(id="x", lineno=40, col_offset=0, end_lineno=40, end_col_offset=1),   # beyond the text
    lambda: ast.Name(id="x", lineno=-1, col_offset=0, end_lineno=-1, end_col_offset=1),   # before it
    lambda: ast.Name(id="x", lineno=3, col_offset=9, end_lineno=3, end_col_offset=2),     # end before start
    lambda: ast.Name(id="x", lineno=3, col_offset=0, end_lineno=3, end_col_offset=10**30),
    lambda: ast.Name(id="x", lineno=3.0, col_offset=0, end_lineno=3, end_col_offset=1),
    lambda: ast.Name(id="x"),
])
def test_segment_of_a_node_that_does_not_fit_the_text_is_none(make):
    assert parsed()._get_line_source(make()) is None


def test_segment_cut_in_byte_columns_of_non_ascii_text():
    k = Kernel(src="def f():\n    s = '\u4e2d\u6587'\n")
    node = ast.parse(k.top_src).body[0].body[0]
    assert k._get_line_source(node) == "s = '\u4e2d\u6587'"
    node.value.col_offset += 2   # inside a character: not a cut of this text
    assert k._get_line_source(node.value) is None


def test_segment_of_a_kernel_without_text_is_none():
    node = ast.parse("x = 1").body[0]
    assert Kernel()._get_line_source(node) is None


@pytest.mark.parametrize("returned, raised", [
    (lambda text: ValueError(text), ValueError),
    (lambda text: ValueError, ValueError),
    (lambda text: "no exception", TypeError),
])
def test_error_type_result_is_raised_as_raise_does(returned, raised):
    k = parsed()
    with pytest.raises(raised):
        k._raise_error(returned, stmt(k, 0), "m")


def finding(line, cls=TimingError, code="0x1000", msg="too close"):
    return [msg, None, IR(line), None, cls, code]


def test_with_error_empty_list_is_none():
    assert parsed().with_error([]) is None


@pytest.mark.parametrize("bad", [None, (), "x", type("L", (list,), {})()])
def test_with_error_takes_exactly_a_list(bad):
    with pytest.raises(TypeError, match=r"Argument 'error' has incorrect type \(expected list, got "):
        parsed().with_error(bad)


def test_with_error_raises_the_first_finding_at_its_statement():
    k = parsed()
    second = [None] * 6  # never looked at
    with pytest.raises(TimingError) as info:
        k.with_error([finding(3), second])
    assert str(info.value) == 'in kernel report, line 3, "x = 1":\n[error 0x1000]-TimingError too close'


@pytest.mark.parametrize("line", [0, 8, 99])
def test_finding_on_no_statement_s_first_line_is_reported_at_the_definition(line):
    k = parsed()
    with pytest.raises(TimingError) as info:
        k.with_error([finding(line)])
    text = str(info.value)
    assert text.startswith('in kernel report, line 2, "def report(a: int):\n    x = 1\n')
    assert text.endswith('p = 1; q = 2":\n[error 0x1000]-TimingError too close')


@pytest.mark.parametrize("line, statement", [
    (4, "y = i"),    # a one-line loop: the innermost statement on the line, the body's (its instruction's own)
    (6, "z = 2"),    # inside an arm
    (9, "p = 1"),    # semicolons: the first statement on the line
])
def test_a_finding_names_the_innermost_statement_that_begins_on_its_line(line, statement):
    k = parsed()
    with pytest.raises(TimingError) as info:
        k.with_error([finding(line)])
    assert str(info.value) == f'in kernel report, line {line}, "{statement}":\n[error 0x1000]-TimingError too close'


def test_code_that_is_not_text_is_inserted_in_decimal():
    with pytest.raises(TimingError, match=r"\[error 4096\]-TimingError"):
        parsed().with_error([finding(3, code=4096)])


def test_node_line_compares_with_the_statement_on_the_left():
    class Line:
        def __eq__(self, other):
            return NotImplemented

    seen = []

    class Any:
        def __eq__(self, other):
            seen.append(other)
            return other == 5

    k = parsed()
    assert k.node_line(IR(Any())).lineno == 5
    assert seen == [3, 4, 4, 6, 5]  # each statement's line, a body's before its own
    assert k.node_line(IR(Line())) is k.top_node.body[0]


def test_report_of_a_decorated_kernel_function_counts_the_decorator_line():
    from velmora.orvix import kernel as kmod

    k = Kernel(decorated_for_report)
    k.top_node = ast.parse(k.top_src)
    k.name = "decorated_for_report"
    with pytest.raises(KernelParseError, match='line 3, "return 1"'):
        k._raise_error(KernelParseError, k.top_node.body[0].body[0], "m")
    assert kmod.KernelParseError is KernelParseError


def identity(f):
    return f


@identity
def decorated_for_report():
    return 1


def test_failing_finding_reads_propagate():
    with pytest.raises(IndexError):
        parsed().with_error([[1, 2, 3]])
    with pytest.raises(AttributeError):
        parsed().with_error([["m", None, object(), None, TimingError, "0x1"]])
