"""Program size against max_ir_number, and trigger-wait groups without waveform-memory play."""
import pytest

from velmora.orvix import _errors
from velmora.orvix._checkers import EmptyWtgChecker, IRNumberChecker

MSG = "There must be a 'play' between two 'wait_for_trig' statements."


@pytest.fixture(scope="module")
def nops():
    from velmora.orvix._ir import IRNop
    return [IRNop() for _ in range(20481)]


def test_count_at_and_over_the_limit(nops):
    assert IRNumberChecker().check_ir(nops[:20480])[1] == []
    items = nops[:20481]
    out, entries = IRNumberChecker().check_ir(items)
    assert out is items
    assert entries == [["The number of instructions exceeds 20480: the program has 20481 instructions (fillers "
                        "included), the sequencer runs at most 20480", None, items[0], items[1], _errors.PlayError,
                        "0x1000"]]


def test_a_group_counts_its_elements_one_level_deep(ir, nops):
    owner = ir.wtg(*nops[:20480])
    _, entries = IRNumberChecker().check_ir([owner])
    assert [e[1:4] for e in entries] == [[None, owner, None]]
    inner = ir.label(*nops[:5])              # a list inside a group element is not looked into
    owner = ir.wtg(inner, *nops[:20478])
    assert IRNumberChecker().check_ir([owner])[1] == []
    assert IRNumberChecker().check_ir(["not an IR", *nops[:20480]])[1] == []   # only IR items count


def test_limit_is_read_through_the_object(ir):
    c = IRNumberChecker()
    c.max_ir_number = 10
    items = ir.nops(11)
    assert c.check_ir(items)[1][0][0] == ("The number of instructions exceeds 10: the program has 11 instructions "
                                          "(fillers included), the sequencer runs at most 10")
    assert c.check_ir(items[:10])[1] == []

    class Small(IRNumberChecker):
        max_ir_number = 2.5

    assert Small().check_ir(items[:3])[1][0][0] == ("The number of instructions exceeds 2.5: the program has 3 "
                                                    "instructions (fillers included), the sequencer runs at most 2.5")


@pytest.mark.parametrize("shape, found", [
    ("", []),
    ("W W", []),                     # no waveform-memory play anywhere: nothing, although both groups lack one
    ("D W", [1]),                    # a play at the top level enables the check
    ("W WD", [0]),                   # a later group's play makes the earlier group's entry count
    ("D Wx", [1]),                   # the last item: next is none
    ("LD W", []),                    # a play in another owner's group neither enables nor satisfies
])
def test_trigger_wait_groups(ir, shape, found):
    def make(token):
        if token == "D":
            return ir.ddr_play()
        if token.startswith("W"):
            return ir.wtg(*([ir.ddr_play()] if "D" in token else []))
        if token == "LD":
            return ir.label(ir.ddr_play())
        raise AssertionError(token)

    items = [make(t) for t in shape.split()]
    checker = EmptyWtgChecker()
    out, entries = checker.check_ir(items)
    assert out is items
    assert [next(i for i, x in enumerate(items) if x is e[2]) for e in entries] == found
    for e in entries:
        assert e[0] == MSG and e[4] is _errors.TimingError and e[5] == "0x2000"
    assert checker.enable is (any(t in ("D", "WD") for t in shape.split()))
    if shape == "D Wx":
        assert entries[0][3] is None and entries[0][1] is items[0]


def test_enable_stays_on_the_checker_object(ir):
    checker = EmptyWtgChecker()
    checker.check_ir([ir.ddr_play()])
    empty = ir.wtg()
    assert [e[2] for e in checker.check_ir([empty])[1]] == [empty]
