"""The module's wait-time helpers: no-operation counts and the wait-time check built on them."""
import pytest

from velmora.orvix import _checkers, _errors
from velmora.orvix._checkers import check_wait_time, count_nops, ir_calculate_time


@pytest.mark.parametrize("n_nops, tail, start, expected", [
    (0, False, 0, 1),       # the last position
    (3, True, 0, 4),
    (150, False, 0, 101),   # at most 100 no-operations
    (2, False, 5, 1),       # a position past the end
    (2, False, -3, 3),      # a negative position counts from the end, as list indexing does
])
def test_count_nops(ir, n_nops, tail, start, expected):
    items = [ir.wait()] + ir.nops(n_nops) + ([ir.stop()] if tail else [])
    assert count_nops(start, items) == expected


@pytest.mark.parametrize("make, expected", [
    (lambda ir: [ir.wait(), ir.delay(7)], 12),                     # a FixIR followed by a delay
    (lambda ir: [ir.wait(), ir.nop(), ir.nop(), ir.stop()], 3),
    (lambda ir: [ir.delay(1), ir.delay(2)], 7),                    # a delay is a FixIR too
    (lambda ir: [ir.wtg(), ir.delay(7)], 1),                       # a group owner does not take the delay case
    (lambda ir: [ir.frame(), ir.nop(), ir.stop()], 2),             # pre-issued
    (lambda ir: [ir.drst(), ir.nop(), ir.stop()], 2),              # overlapping
    (lambda ir: [ir.nop(), ir.nop(), ir.stop()], 0),               # a no-operation
    (lambda ir: ["not an IR", ir.nop()], 0),
])
def test_ir_calculate_time(ir, make, expected):
    assert ir_calculate_time(0, make(ir)) == expected


def test_ir_calculate_time_at_the_end(ir):
    items = [ir.wait(), ir.nop()]
    assert ir_calculate_time(0, items) == 2
    for index, items in ((1, items), (0, [ir.wait()]), (0, [])):
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            ir_calculate_time(index, items)


def test_check_wait_time(ir):
    error = []
    assert check_wait_time([], error) is error and error == []
    items = [ir.stop(), ir.nop()]                               # count 2 >= overhead 1, last is a no-operation
    assert check_wait_time(items, error) == []
    head = ir.wtg()
    head.irhead = 2
    items = [head, ir.nop(), ir.stop(), ir.nop()]               # count 2 equals irhead: no entry
    assert check_wait_time(items, []) == []
    head.irhead = 3
    assert check_wait_time(items, []) == [["instructions can not arrange", None, head, items[1], _errors.TimingError,
                                           "0x1000"]]


def test_check_wait_time_keeps_its_entries_when_the_last_item_fails(ir):
    head = ir.wtg()
    head.irhead = 5
    items = [head, ir.stop()]
    error = []
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        check_wait_time(items, error)
    assert [e[2] for e in error] == [head]


def test_helpers_are_in_the_namespace_only():
    for name in ("count_nops", "ir_calculate_time", "check_wait_time"):
        assert name not in _checkers.__all__ and getattr(_checkers, name).__doc__
