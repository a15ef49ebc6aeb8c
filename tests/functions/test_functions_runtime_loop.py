"""The run-time counted loop: `loop` and its for hook."""
import numpy as np
import pytest

from velmora.orvix import _functions as ov
from velmora.orvix._ir import IRNativeLoop, IRPlaceholder, IRWait, IRWaitTrig

LOOP = "r: ov.Reg = 0\nfor r in ov.loop({n}):\n    ov.wait(1e-6)\n    ov.wait_for_trigger()\n"


@pytest.mark.parametrize("value, count", [(3, 3), (1e3, 1000), (np.int64(7), 7), (np.float64(4.0), 4), (0, 0),
                                          (-1, -1)])
def test_loop_gives_the_count(value, count):
    result = ov.loop(value)
    assert result == count and type(result) is int


@pytest.mark.parametrize("value, error, words", [
    (2.9, ValueError, "ov.loop: the count 2.9 is not a whole number"),
    (np.float64(2.5), ValueError, "ov.loop: the count 2.5 is not a whole number"),
    (True, TypeError, "ov.loop: the count is True, a bool, not a number"),
    (np.bool_(True), TypeError, "a bool, not a number"),
    (np.array([3]), TypeError, "the count is an array of shape (1,), not one number"),
], ids=["fraction", "numpy fraction", "bool", "numpy bool", "array"])
def test_loop_refuses_a_count_that_is_not_whole(value, error, words):
    with pytest.raises(error) as info:
        ov.loop(value)
    assert words in str(info.value)


def test_loop_refuses_what_is_no_number():
    with pytest.raises(TypeError) as info:
        ov.loop("3")
    assert str(info.value) == "Argument 'count' has incorrect type (expected int, got str)"


@pytest.mark.parametrize("n", [2, 3, 10])
def test_count_of_two_or_more_lays_out_first_pass_label_body_and_loop(walk, n):
    kernel = walk(LOOP.format(n=n))
    mov, *ir = kernel.parse()
    first, label, again, loop = ir[:2], ir[2], ir[3:5], ir[5]
    assert len(ir) == 6
    assert [type(i) for i in first] == [IRWait, IRWaitTrig] == [type(i) for i in again]
    assert all(a is not b and a.tag != b.tag for a, b in zip(first, again))
    assert type(label) is IRPlaceholder and label.line == 3 and label.kernel is None
    assert type(loop) is IRNativeLoop and loop.count == n - 1 and loop.target is label
    assert loop.line == 3 and loop.kernel is kernel
    # the bodies were compiled in two scopes of the kernel, which the instructions name
    assert first[0].kernel is not kernel and again[0].kernel is not kernel
    assert first[0].kernel.parent is kernel and first[0].line == 4


def test_count_one_emits_the_loop_copy_only_and_zero_nothing(walk):
    kernel = walk(LOOP.format(n=1))
    _mov, *ir = kernel.parse()
    assert [type(i) for i in ir] == [IRWait, IRWaitTrig] and kernel.scopes_made == 2
    kernel = walk(LOOP.format(n=0))
    assert len(kernel.parse()) == 1 and kernel.scopes_made == 2


def test_count_zero_still_compiles_the_body(walk):
    kernel = walk("r: ov.Reg = 0\nfor r in ov.loop(0):\n    ov.capture(9e-6, 0, 0)\n")
    with pytest.raises(Exception, match="Acquisition width"):
        kernel.parse()


def test_negative_count_is_a_kernel_error_before_any_scope(walk):
    kernel = walk(LOOP.format(n=-1))
    with pytest.raises(kernel.DefaultError) as info:
        kernel.parse()
    assert str(info.value).startswith("in kernel kern, line 3, \"for r in ov.loop(-1):")
    assert str(info.value).endswith(
        ':\nThe "loop" function is used in the "for" statement, but the loop count is less than 0.')
    assert kernel.scopes_made == 0 and len(kernel.instruction_list) == 1


def test_else_on_a_run_time_loop_is_a_kernel_error(walk):
    kernel = walk(LOOP.format(n=3) + "else:\n    ov.wait(1e-6)\n")
    with pytest.raises(kernel.DefaultError, match='an "else" block is not supported'):
        kernel.parse()
    assert kernel.scopes_made == 0 and len(kernel.instruction_list) == 1


def test_pass_body(walk):
    kernel = walk("r: ov.Reg = 0\nfor r in ov.loop(3):\n    pass\n")
    _mov, label, loop = kernel.parse()
    assert type(label) is IRPlaceholder and loop.count == 2 and loop.target is label


def test_an_error_in_the_body_appends_nothing(walk):
    kernel = walk("r: ov.Reg = 0\nfor r in ov.loop(3):\n    ov.wait(1e-6)\n    ov.capture(9e-6, 0, 0)\n")
    with pytest.raises(Exception, match="Acquisition width"):
        kernel.parse()
    assert len(kernel.instruction_list) == 1


def test_nested_loops_emit_the_inner_loop_in_each_copy(walk):
    kernel = walk("r: ov.Reg = 0\nfor r in ov.loop(2):\n    for r in ov.loop(3):\n        ov.wait(1e-6)\n")
    _mov, *ir = kernel.parse()
    loops = [i for i in ir if type(i) is IRNativeLoop]
    assert [lp.count for lp in loops] == [2, 2, 1]
    assert loops[0].target is not loops[1].target and loops[0].kernel.parent is kernel


def test_register_numbers_from_the_body_flow_back(walk):
    kernel = walk("r: ov.Reg = 0\nfor r in ov.loop(3):\n    q: ov.Reg = 1\ns: ov.Reg = 2\n")
    # the double's walk has no repeat check: both copies of the body declare q, with the same number
    kernel.parse()
    assert kernel.register_symbol["q"] == 1
    assert kernel.register_symbol["s"] == 2 and kernel.register_idx == 3


def nested(*counts, after=""):
    """A kernel body of run-time loops nested in the order of `counts`, a wait innermost, then `after`."""
    lines = ["r: ov.Reg = 0"]
    for depth, n in enumerate(counts):
        lines.append("    " * depth + f"for r in ov.loop({n}):")
    lines.append("    " * len(counts) + "ov.wait(1e-6)")
    return "\n".join(lines) + "\n" + after


@pytest.mark.parametrize("body, registers", [
    (nested(3), [0]),
    (nested(3, 4), [1, 1, 0]),                   # the inner loop in each copy of the outer body
    (nested(2, 2, 2), [2, 2, 1, 2, 2, 1, 0]),
    (nested(2, 2, 2, 2), [3, 3, 2, 3, 3, 2, 1] * 2 + [0]),
    (nested(3, 4, after="for r in ov.loop(2):\n    ov.wait(1e-6)\n"), [1, 1, 0, 0]),  # after a nested pair: 0
    (nested(1, 3), [1]),                         # a loop of one pass still nests
])
def test_a_loop_takes_the_register_of_its_nesting_depth(walk, body, registers):
    kernel = walk(body)
    loops = [i for i in kernel.parse() if type(i) is IRNativeLoop]
    assert [lp.loop_reg for lp in loops] == registers
    assert [str(lp).split(" ")[0] for lp in loops] == [["lopi", "lopid", "lopit", "lopiq"][r] for r in registers]


def test_a_fifth_level_is_a_kernel_error_at_its_for_line(walk):
    kernel = walk(nested(2, 2, 2, 2, 3))
    with pytest.raises(kernel.DefaultError) as info:
        kernel.parse()
    assert str(info.value).startswith('in kernel kern, line 7, "for r in ov.loop(3):')
    assert str(info.value).endswith(
        ':\nThe "loop" function is used in the "for" statement inside 4 other run-time loops, but at most four '
        "hardware loops may nest (loop registers 0 to 3).")
    assert len(kernel.instruction_list) == 1  # nothing of the loops is appended


def test_the_depth_is_found_through_the_makers_of_a_scope(walk):
    # scopes that copy only the kernel's tables, as the kernel's own do: a loop inside a trigger branch inside a
    # loop finds the outer loop through the branch scope's maker
    kernel = walk("n: ov.Int = 1\nfor n in ov.loop(2):\n    if ov.ever_triggered():\n"
                  "        for n in ov.loop(3):\n            ov.wait(1e-6)\n"
                  "for n in ov.loop(2):\n    ov.wait(1e-6)\n")

    class TablesOnly(type(kernel)):
        def create_scope(self):
            scope = super().create_scope()
            scope.__dict__.pop("_loop_depth", None)
            return scope

    kernel.__class__ = TablesOnly
    loops = [i for i in kernel.parse() if type(i) is IRNativeLoop]
    assert [lp.loop_reg for lp in loops] == [1, 1, 0, 0]
