"""A trigger branch (`if ov.ever_triggered():`) whose arms only wait, on the normal route: the program assembles,
and the jump that ends the else part lands on the line after the if part, whatever stands before the branch."""
import pytest

from jump_landing import assert_jumps_land
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel

CLEAR_ALL = "eclr !EVTG|!PLED|!DRED"  # the clear that opens each part of the branch

CASES = [
    pytest.param("", "ov.wait(100e-9)", "ov.wait(200e-9)", id="first-statement"),
    pytest.param("", "ov.wait(1e-6)", "ov.wait(1e-6)", id="first-statement-long-waits"),
    pytest.param("ov.wait_for_trigger()", "ov.wait(100e-9)", "ov.wait(200e-9)", id="after-trigger-wait"),
]


def program_ops(text):
    """Each line of a program text as its mnemonic and operands, the index comment left out."""
    return [line.split("#")[0].split() for line in text.split("\n") if line.strip()]


@pytest.mark.parametrize("before, if_arm, else_arm", CASES)
def test_the_else_part_jumps_to_the_line_after_the_if_part(before, if_arm, else_arm):
    source = "def k():\n    %s\n    if ov.ever_triggered():\n        %s\n    else:\n        %s\n" % (
        before or "pass", if_arm, else_arm)
    _data, text = stagerun(form_kernel(source))
    assert "$-1" not in text
    assert_jumps_land(text)  # every line here is one word: a "$n" target is line n
    ops = program_ops(text)
    else_clear, if_clear = [i for i, op in enumerate(ops) if " ".join(op) == CLEAR_ALL]
    else_jump = next(i for i in range(else_clear, if_clear) if ops[i][0] == "jali")
    closing_jump = next(i for i, op in enumerate(ops) if op == ["jali", "$0"])
    target = int(ops[else_jump][1][1:])
    if_wait = max(i for i in range(if_clear, closing_jump) if ops[i][0] != "nop")  # the if arm's last line
    assert ops[if_wait][0] == "witi" and if_wait < target <= closing_jump
    assert all(op == ["nop"] for op in ops[if_wait + 1:target])
