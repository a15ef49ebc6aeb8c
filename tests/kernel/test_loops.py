"""for statements: unrolled at compile time over variables, run-time loops over registers."""
import pytest

from velmora.orvix._ir import IRNativeLoop, IRPlaceholder, IRWait
from walk_helpers import kernel_of, kinds, refusal


def widths(irs):
    return [round(x.width / 1e-9) for x in irs if isinstance(x, IRWait)]


@pytest.mark.parametrize("decl, iterable, expected", [
    ("n: ov.Var = [1, 2, 3]", "n", [1, 2, 3]),
    ("n: ov.Var = 0", "range(4)", [0, 1, 2, 3]),
    ("n: ov.Var = 0", "np.arange(2, 5)", [2, 3, 4]),
    ("n: ov.Var = {5: 'a', 6: 'b'}", "n", [5, 6]),
    ("n: ov.Var = []", "n", []),
])
def test_compile_time_loop_unrolls_the_body(decl, iterable, expected):
    k = kernel_of(decl + "\ni: ov.Var = 0\nfor i in " + iterable + ":\n    ov.wait((i + 1) * 1e-9)")
    assert widths(k.instruction_list) == [v + 1 for v in expected]
    assert k.var_symbol["i"] == (expected[-1] if expected else 0)


def test_string_iterates_its_characters():
    k = kernel_of("s: ov.Var = 'ab'\nc: ov.Var = ''\nout: ov.Var = []\nfor c in s:\n    ov.wait(1e-9)")
    assert k.var_symbol["c"] == "b" and len(k.instruction_list) == 2


@pytest.mark.parametrize("body, message", [
    ("for x in range(2):\n    pass", "the iter variable x is not defined"),
    ("i: ov.Var = 0\nj: ov.Var = 0\nfor i, j in range(2):\n    pass", "the iter variable i, j is not defined"),
    ("i: ov.Var = 0\nfor i in [1, 2]:\n    pass", "Unallowed if condition"),
    ("i: ov.Var = 0\nn: ov.Var = 5\nfor i in n:\n    pass", "veriable n=5 Unallowed for loop"),
    ("i: ov.Var = 0\nfor i in len('ab'):\n    pass", "veriable len('ab')=2 Unallowed for loop"),
    ("i: ov.Var = 0\nfor i in range(2):\n    pass\nelse:\n    pass", "Unallowed else condition in Compile-time loops"),
    ("i: ov.Var = 0\nfor i in range(2):\n    x: ov.Var = 1", 'Variable "x" has been defined'),
    # nothing is dropped silently
    ("i: ov.Var = 0\nfor i in range(2):\n    if True:\n        break", "break is not supported in a kernel"),
    ("i: ov.Var = 0\nfor i in range(2):\n    continue", "continue is not supported in a kernel"),
    ("r: ov.Reg = 0\nfor r in range(3):\n    pass", "the loop over register r needs a run-time loop function"),
    ("r: ov.Reg = 0\nfor r in np.arange(3):\n    pass", "the loop over register r needs a run-time loop function"),
    ("r: ov.Reg = 0\nn: ov.Var = [1]\nfor r in n:\n    pass", "the loop over register r needs a run-time loop function"),
    ("r: ov.Reg = 0\nfor r in ov.wait(1e-9):\n    pass", "ov.wait is none"),
    ("r: ov.Reg = 0\nfor r in ov.loop(2):\n    pass\nelse:\n    pass", 'an "else" block is not supported'),
    ("r: ov.Reg = 0\nfor r in ov.loop(count=2):\n    pass", "Function ov.loop could not have keywords"),
])
def test_refused_loops(body, message):
    assert message in refusal(body).split(":\n", 1)[1]


def test_break_is_reported_at_its_own_line():
    text = refusal("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(1e-9)\n    break")
    assert text.startswith('in kernel k, line 5, "break":')


def test_else_of_compile_time_loop_fails_after_the_unrolling():
    # the body's own error comes first
    text = refusal("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(width=1)\nelse:\n    pass")
    assert text.endswith("could not have keywords")


@pytest.mark.parametrize("count, shape", [
    (3, ["IRWait", "IRPlaceholder", "IRWait", "IRNativeLoop"]),
    (1, ["IRWait"]),
    (0, []),
])
def test_hardware_loop_layout(count, shape):
    k = kernel_of(f"r: ov.Reg = 0\nfor r in ov.loop({count}):\n    ov.wait(4e-9)")
    body = k.instruction_list[1:]
    assert kinds(body) == shape
    if count == 3:
        pre, label, loop_copy, loop = body
        assert loop.count == 2 and loop.target is label and pre is not loop_copy
        assert loop_copy.kernel is not k and loop_copy.kernel.parent is k


def test_nested_hardware_loop_inside_compile_time_loop():
    k = kernel_of("""
        r: ov.Reg = 0
        i: ov.Var = 0
        for i in range(2):
            for r in ov.loop(2):
                ov.wait((i + 1) * 4e-9)
    """)
    loops = [x for x in k.instruction_list if isinstance(x, IRNativeLoop)]
    labels = [x for x in k.instruction_list if isinstance(x, IRPlaceholder)]
    assert len(loops) == 2 and len(labels) == 2
    assert widths(k.instruction_list) == [4, 4, 8, 8]


def test_a_frame_call_compiled_twice_meets_its_own_keyword():
    # The frame hook adds its number keyword to the syntax tree's own call: the second pass finds it there.
    text = refusal("i: ov.Var = 0\nfor i in range(2):\n    ov.init_frame(1e6, 0)")
    assert text.endswith(":\nFunction ov.init_frame could not have keywords")


def _changing_passes(kernel):
    """An iterable of three passes that changes the loop body's wait call in place between them: its constant's
    value, then its argument list replaced by another."""
    import ast

    def passes():
        call = next(n for n in ast.walk(kernel.top_node) if isinstance(n, ast.Call) and n.func.attr == "wait")
        yield 0
        call.args[0].value = 2e-9
        yield 1
        call.args = [ast.Constant(3e-9)]
        yield 2
    return passes()


def test_a_loop_body_changed_in_place_between_passes_is_evaluated_as_it_is_now():
    from velmora.orvix import kernel as kmod
    from walk_helpers import source_of
    k = kmod.Kernel(src=source_of("i: ov.Var = 0\nfor i in n:\n    ov.wait(1e-9)", "n: ov.Var"))
    k.func_args = (_ChangingArgs(k),)
    k.parse()
    assert widths(k.instruction_list) == [1, 2, 3]


class _ChangingArgs:
    """A loop argument whose iteration changes the kernel's loop body (see _changing_passes)."""

    def __init__(self, kernel):
        self.kernel = kernel

    def __iter__(self):
        return _changing_passes(self.kernel)
