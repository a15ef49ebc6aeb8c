"""The filler table (cpp/core/ir/filler_table.h): the one place where the filler the ordering rules add is
described (the class each kind becomes, its overhead and wait_time, its program line). The table's rows are
pinned here, so that changing a filler's timing or text fails here first, naming the table; and every object a
filler record becomes answers what the table says, so that no IR class keeps a copy of its own."""
import pytest

from velmora import _testhooks as th
from velmora.orvix import _ir as ir

TABLE = "cpp/core/ir/filler_table.h"

# (name, class, overhead, wait_time, line) of each filler, read for a delay of 7 cycles.
PINNED = (
    ("nop", "IRNop", 1, 1, "nop"),
    ("delay", "IRDelay", 2, 7, "witi 7"),
    ("wait_ddr", "IRWaitDDR", 1, 3, "wnt"),
    ("head_wait", "IRWait", 0, 64, ""),
    ("jump", "IRJumpImmNormal", 1, 5, "jali $0"),
    ("stop", "IRStop", 1, 1, "stop"),
)


def test_the_filler_table_is_the_pinned_one():
    table = th.filler_table(7)
    changed = [f"  {mine} is now {now}" for mine, now in zip(PINNED, table) if mine != now]
    assert table == PINNED, (
        f"The filler table in {TABLE} changed:\n" + "\n".join(changed or [f"  {PINNED} is now {table}"]) +
        f"\nEvery filler's class, overhead, wait_time and line is written there once; the IR classes, the pass "
        f"program's records, the rules, the checkers, the optimisers and the translator all read it. If the change "
        f"is meant, pin the new rows here (tests/ir/test_filler_table.py): the kernels' timings and programs move "
        f"with it.")


def made(name, cycles):
    """The object a filler record of `name` (a delay of `cycles` cycles) becomes in a pass program."""
    head = ir.IRWait(1e-6)
    head.kernel = None
    link = 0 if name in ("jump", "head_wait") else None
    return th.program_objects(th.make_program([head, (name, None, cycles, link)]))[1]


@pytest.mark.parametrize("cycles", [0, 7, 250, -3, 2**31 - 1, 2**53 + 1])
@pytest.mark.parametrize("row", range(len(PINNED)), ids=[r[0] for r in PINNED])
def test_the_object_a_record_becomes_answers_as_the_table_says(row, cycles):
    name, cls, overhead, wait_time, line = th.filler_table(cycles)[row]
    o = made(name, cycles)
    where = f"filler {name!r} (a delay of {cycles} cycles) against its row in {TABLE}"
    assert type(o) is getattr(ir, cls), where
    assert (o.overhead, o.wait_time, str(o)) == (overhead, wait_time, line), where


def test_a_delay_beyond_the_machine_numbers_is_left_to_its_object():
    table = {row[0]: row for row in th.filler_table(2**63 - 1)}
    assert table["delay"][3:] == (None, None)
    assert table["nop"][3:] == (1, "nop")
    o = made("delay", 2**63 - 1)
    assert o.wait_time == round(float(2**63 - 1) * 4e-9 / 4e-9)


@pytest.mark.parametrize("name, error", [
    ("witi", ValueError),   # a mnemonic is no filler's name
    ("", ValueError),
    (3, TypeError),
])
def test_a_record_of_no_filler_of_the_table_is_refused(name, error):
    with pytest.raises(error):
        th.make_program([(name, None, 0, None)])


@pytest.mark.parametrize("cycles", [2**64, "7", None, 7.0], ids=["beyond int64", "text", "None", "float"])
def test_the_table_hook_refuses_what_is_no_int64(cycles):
    with pytest.raises((TypeError, RuntimeError)):
        th.filler_table(cycles)
