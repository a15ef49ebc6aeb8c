"""The overlap window: instructions after each fixed-time instruction must fit in its wait."""
import pytest

from velmora.orvix import _checkers, _errors
from velmora.orvix._checkers import OverlapChecker

MSG = "Instructions can not arrange"


def positions(items, entries):
    """Position in `items` of each entry's offending instruction (by identity)."""
    return [next(i for i, x in enumerate(items) if x is e[2]) for e in entries]


def build(ir, spec):
    """A list from a compact description: ("wait", n), ("nop", n), ("delay", n), "stop", "drst", "play"."""
    out = []
    for s in spec:
        if s == "stop":
            out.append(ir.stop())
        elif s == "drst":
            out.append(ir.drst())
        elif s[0] == "wait":
            out.append(ir.wait(s[1]))
        elif s[0] == "nop":
            out.extend(ir.nops(s[1]))
        elif s[0] == "delay":
            out.append(ir.delay(s[1]))
    return out


@pytest.mark.parametrize("spec, found", [
    ([], []),
    ([("delay", 3), ("nop", 5)], []),                                   # a delay never opens a window
    ([("wait", 10), ("nop", 3), "drst", ("delay", 3), "stop"], [4]),      # 3 + 8 > 10; then 4 + 5 + 1 = 10 fits
    ([("wait", 10), ("nop", 4), "drst", ("delay", 3), "stop"], [5, 7]),   # one cycle more: the closing stop too
    ([("wait", 3), ("nop", 2), "stop"], []),                             # exactly the budget
    ([("wait", 3), ("nop", 3), "stop"], [4]),                            # one cycle over
    ([("wait", 2), "drst", "drst", "stop"], [1, 2, 3]),                  # three entries from one window
    ([("wait", 6), ("delay", 3), "stop"], []),                           # delay adds wait_time + overhead
    ([("wait", 5), ("delay", 3), "stop"], [2]),
    ([("wait", 3), ("nop", 99), "stop"], [100]),                         # the 100th instruction is looked at
    ([("wait", 3), ("nop", 100), "stop"], []),                           # the 101st is not
    ([("nop", 3), "stop"], []),                                          # an owner at the end has no window
])
def test_window_table(ir, spec, found):
    items = build(ir, spec)
    out, entries = OverlapChecker().check_ir(items)
    assert out == items and out is not items
    assert positions(items, entries) == found
    for e in entries:
        assert e[0] == MSG and e[4] is _errors.TimingError and e[5] == "0x1000"


def test_groups_are_walked_on_their_own_after_the_top_level(ir):
    sub = [ir.wait(1), ir.nop(), ir.stop()]
    group = ir.wtg(*sub)                         # wait_time 20 at the top level, whatever its group holds
    top = [group, ir.wait(0), ir.nop(), ir.stop()]
    _, entries = OverlapChecker().check_ir(top)
    assert [(e[1], e[2], e[3]) for e in entries] == [(top[2], top[3], None), (sub[1], sub[2], None)]


def test_a_group_owner_counts_its_own_wait_time_only(ir):
    many = ir.nops(30)
    top = [ir.wait(21), ir.wtg(*many), ir.stop()]   # 20 + 1 = 21 fits; the 30 no-operations do not count
    assert OverlapChecker().check_ir(top)[1] == []
    top = [ir.wait(20), ir.wtg(*many), ir.stop()]
    # a window that runs on over the trigger wait: the wait is named, with the cycles it needs
    entries = OverlapChecker().check_ir(top)[1]
    assert positions(top, entries) == [0]
    assert entries[0][0] == ("Instructions can not arrange: the statement right before ov.wait_for_trigger() must "
                             "last at least 84 ns (21 cycles of 4 ns, 8.4e-08 s) for the instructions after the "
                             "trigger wait to fit; it lasts 80 ns (20 cycles): lengthen it")


def test_returned_list_is_a_new_list(ir):
    items = [ir.wait(1), ir.stop()]
    out, _ = OverlapChecker().check_ir(items)
    out.append(ir.nop())
    assert len(items) == 2


class BigWait(_checkers.IRWait):
    @property
    def wait_time(self):
        return 2 ** 70


class HalfWait(_checkers.IRWait):
    @property
    def wait_time(self):
        return 2.5


class BigNop(_checkers.IRNop):
    @property
    def wait_time(self):
        return 2 ** 63 - 1


@pytest.mark.parametrize("items, found", [
    (lambda ir: [BigWait(0), *ir.nops(50), ir.stop()], []),
    (lambda ir: [HalfWait(0), ir.nop(), ir.stop()], []),             # 1 + 1 = 2 <= 2.5
    (lambda ir: [HalfWait(0), ir.nop(), ir.nop(), ir.stop()], [3]),  # 3 > 2.5
    (lambda ir: [ir.wait(3), BigNop(), BigNop(), ir.stop()], [3]),   # sums past 64 bits stay exact
])
def test_overridden_timing_members_and_numbers_beyond_64_bits(ir, items, found):
    items = items(ir)
    assert positions(items, OverlapChecker().check_ir(items)[1]) == found


def test_module_functions_of_the_window(ir):
    items = build(ir, [("wait", 3), ("nop", 3), "stop", ("nop", 2), "stop"])
    error = []
    assert _checkers.check_limit(0, items, error) is error and len(error) == 1
    assert _checkers.check_limit(4, items, error) is error and len(error) == 2  # 2 + 1 > 0
    error = []
    assert _checkers.check_overlap_time(items, error) is error and positions(items, error) == [4, 7]
