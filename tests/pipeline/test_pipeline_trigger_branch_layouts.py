"""A trigger branch (`if ov.ever_triggered():`) without an else arm, or after a wait, is a layout the sequencer
can run: the polling header and the parts after it are timing arithmetic, not a limit of the instrument. The
event load and clears take their one cycle of wait in their issue, so where the filler after one of them would be
negative (cut to none), the timing rule gives those cycles to the filler before the stretch instead, and the fixed
instruction after the stretch is issued when the window of the fixed instruction before it has run. Layouts the
overlap check accepted before keep their text."""
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._errors import TimingError
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel
from route_compare import assert_same_on_both_routes
from program_lines import program_lines as lines

SHORT = {"no-else": ("pass", "if ov.ever_triggered():\n        ov.wait(2e-7)"),
         "after-waits-no-else": ("ov.wait_for_trigger()\n    ov.wait(1e-7)",
                                 "if ov.ever_triggered():\n        ov.wait(2e-7)"),
         "after-waits": ("ov.wait_for_trigger()\n    ov.wait(1e-7)",
                         "if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)"),
         "after-a-wait": ("ov.wait(1e-7)",
                          "if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)")}


def source(before, arms):
    return "def k():\n    %s\n    %s\n" % (before, arms)


@pytest.mark.parametrize("name", list(SHORT))
def test_a_trigger_branch_after_a_wait_or_without_an_else_arm_compiles(name):
    _data, text = stagerun(form_kernel(source(*SHORT[name])))  # the overlap check accepts the program
    assert Abi.compile(text)


@pytest.mark.parametrize("name", list(SHORT))
def test_a_simulated_trigger_branch_compiles_and_runs(name):
    k = kmod.SimulationKernel.form_kernel(source(*SHORT[name]), ())
    _data, text = stagerun(k)
    assert Abi.compile(text)
    assert k.simulator.play_with_trig(10 ** 5, 1) is not None


# (kernel, what the program holds from the clear before the header to the clear of the else part)
LAYOUTS = {
    # the else part's label and clear before the jump over the if part: the label's filler gives way by one cycle,
    # so that the jump is issued when the window of the header's back jump (5 cycles, overhead 1) has run
    "no-else": (SHORT["no-else"],
                ["eclr !PLED|!DRED", "nop*3", "elw %A0", "beqi %A0 !EVTG $21", "nop*3", "beqi %A0 !PLED $17",
                 "nop*3", "jali $4", "nop*2", "eclr !EVTG|!PLED|!DRED", "jali $30"]),
    # the header in a trigger-wait group, after a wait of 25 cycles: sorted to its label, the load and the clear,
    # each of which leaves room for the issue of what follows; the wait's filler keeps its 21 cycles
    "after-waits-no-else": (SHORT["after-waits-no-else"],
                            ["witi 15", "nop*5", "elw %A0", "eclr !PLED|!DRED", "beqi %A0 !EVTG $30"]),
    # at the top level after a wait of 25 cycles: the clear, the label and the load take 5 cycles of it
    "after-a-wait": (SHORT["after-a-wait"],
                     ["witi 14", "nop*4", "eclr !PLED|!DRED", "nop*2", "elw %A0", "beqi %A0 !EVTG $31"]),
}


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_the_room_given_is_the_cycles_the_cut_filler_lost(name):
    (before, arms), expected = LAYOUTS[name]
    _data, text = stagerun(form_kernel(source(before, arms)))
    got = lines(text)
    first = next(i for i, line in enumerate(got) if line == expected[0])
    assert got[first:first + len(expected)] == expected


# Trigger branches the overlap check accepted before: their program text is what it was.
KEPT = {
    "with-else-first": (
        "pass", "if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)",
        ["nop*3", "eclr !PLED|!DRED", "nop*3", "elw %A0", "beqi %A0 !EVTG $27", "nop*3", "beqi %A0 !PLED $17",
         "nop*3", "jali $4", "nop*3", "eclr !EVTG|!PLED|!DRED", "witi 18", "nop*4", "jali $36", "nop*3",
         "eclr !EVTG|!PLED|!DRED", "witi 40", "nop*7", "jali $0", "nop*3", "stop", "nop*3"]),
}


@pytest.mark.parametrize("name", list(KEPT))
def test_a_layout_the_overlap_check_accepted_keeps_its_text(name):
    before, arms, expected = KEPT[name]
    _data, text = stagerun(form_kernel(source(before, arms)))
    assert lines(text) == expected


HINT = ("[error 0x1000]-TimingError Instructions can not arrange: a trigger branch needs a wait of at least 20 ns "
        "right before it (16 ns when that wait follows ov.wait_for_trigger()); lengthen the wait before it or add one")
ELSE = "\n    else:\n        ov.wait(1e-7)"
# (what stands before the branch, its line, the shortest wait in ns the header's issue fits after): 5 cycles at
# the top level, 4 in the trigger-wait group
BEFORE = {"top-level": ("ov.wait(%s)", 3, 20),
          "after-wait_for_trigger": ("ov.wait_for_trigger()\n    ov.wait(%s)", 4, 16)}
LIMITS = [pytest.param(where, arms, under, id=f"{where}-{arms}-{'under' if under else 'at'}")
          for where in BEFORE for arms in ("no-else", "else") for under in (True, False)]


def branch_after(where, arms, ns):
    before, _line, _least = BEFORE[where]
    return source(before % f"{ns}e-9", SHORT["no-else"][1] + (ELSE if arms == "else" else ""))


@pytest.mark.parametrize("where, arms, under", LIMITS)
def test_a_wait_shorter_than_the_header_is_refused_at_the_if_line(where, arms, under):
    """Right after a wait shorter than the polling header's issue, the header cannot issue inside the wait's
    window: a limit of the sequencer, refused at the `if` statement with what to change (before, at the def line
    with the whole kernel quoted). At the limit the program is accepted and assembles."""
    _before, line, least = BEFORE[where]
    if not under:
        _data, text = stagerun(form_kernel(branch_after(where, arms, least)))
        assert Abi.compile(text)
        return
    with pytest.raises(TimingError) as caught:
        stagerun(form_kernel(branch_after(where, arms, least - 4)))
    first, *_rest, last = str(caught.value).split("\n")
    assert first == f'in kernel k, line {line}, "if ov.ever_triggered():'
    assert last.strip() == HINT


@pytest.mark.parametrize("where", list(BEFORE))
def test_the_refusal_is_the_same_on_both_routes(where):
    seen = assert_same_on_both_routes(lambda: form_kernel(branch_after(where, "no-else", 4)), "program")
    assert HINT in seen["error"][1]

