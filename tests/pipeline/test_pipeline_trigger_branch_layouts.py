"""A trigger branch (`if ov.ever_triggered():`) without an else arm, or after a wait, is a layout the sequencer
can run: the polling header and the parts after it are timing arithmetic, not a limit of the instrument. Such a
kernel compiles and its program assembles once the timing rule lets no overlapping instruction run into the
issue of the fixed instruction after it (an event load or clear takes its one cycle of wait in its issue: the
filler before it must give way, since the filler after it cannot be negative). Until then the checkers refuse
these layouts with "Instructions can not arrange"."""
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel

PENDING = pytest.mark.xfail(reason="the timing rule still lets the last overlapping instruction before a fixed "
                                   "one run one cycle into that one's issue", strict=False)


@PENDING
@pytest.mark.parametrize("before, arms", [
    ("pass", "if ov.ever_triggered():\n        ov.wait(2e-7)"),
    ("ov.wait_for_trigger()\n    ov.wait(1e-7)", "if ov.ever_triggered():\n        ov.wait(2e-7)"),
    ("ov.wait_for_trigger()\n    ov.wait(1e-7)",
     "if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)"),
    ("ov.wait(1e-7)", "if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)"),
], ids=["no-else", "after-waits-no-else", "after-waits", "after-a-wait"])
def test_a_trigger_branch_after_a_wait_or_without_an_else_arm_compiles(before, arms):
    _data, text = stagerun(form_kernel("def k():\n    %s\n    %s\n" % (before, arms)))
    assert Abi.compile(text)
