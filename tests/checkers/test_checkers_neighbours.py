"""Neighbour positions: frame resets right after a wait, no capture right after a capture."""
import pytest

from velmora.orvix import _checkers, _errors
from velmora.orvix._checkers import DrstChecker, TwoCapiChecker

DRST = "drst position is wrong"
TWO = "Two consecutive capture is forbidden"


def build(ir, spec):
    make = {"wait": ir.wait, "nop": ir.nop, "delay": lambda: ir.delay(3), "drst": ir.drst, "play": ir.play,
            "capi": ir.capture, "label": ir.IRPlaceholder, "stop": ir.stop}
    return [make[s]() for s in spec.split()]


def offending(items, entries):
    return [next(i for i, x in enumerate(items) if x is e[2]) for e in entries]


@pytest.mark.parametrize("spec, found", [
    ("", []),
    ("nop nop drst", [2]),                  # only filler before it in the whole walk
    ("drst", [0]),
    ("wait nop nop nop drst", []),
    ("wait delay nop drst", []),
    ("wait play drst", [2]),
    ("wait drst drst", [2]),                # the second follows the first reset, not the wait
    ("wait label drst", [2]),               # a label separates
])
def test_drst_table(ir, spec, found):
    items = build(ir, spec)
    out, entries = DrstChecker().check_ir(items)
    assert out is items and offending(items, entries) == found
    assert all(e[0] == DRST and e[4] is _errors.TimingError and e[5] == "0x1000" for e in entries)


@pytest.mark.parametrize("spec, found", [
    ("", []),
    ("capi nop nop capi", [3]),
    ("capi nop capi delay capi", [2, 4]),
    ("capi wait capi", []),
    ("capi stop capi", []),
])
def test_two_capture_table(ir, spec, found):
    items = build(ir, spec)
    out, entries = TwoCapiChecker().check_ir(items)
    assert out is items and offending(items, entries) == found
    assert all(e[0] == TWO and e[4] is _errors.TimingError and e[5] == "0x1001" for e in entries)
    if found:
        assert entries[0][1] is items[found[0] - 1]          # the neighbour in the list, filler included


def test_walk_goes_through_groups_in_program_order(ir):
    # a reset at the head of a trigger wait's group follows the trigger wait itself
    assert DrstChecker().check_ir([ir.wtg(ir.nop(), ir.drst())])[1] == []
    # the item after a group is judged by the group's last non-filler item ...
    sub = [ir.play(), ir.nop()]
    top = [ir.wtg(*sub), ir.drst()]
    assert [e[2] for e in DrstChecker().check_ir(top)[1]] == [top[1]]
    # ... or by the owner when the group holds only filler
    top = [ir.wtg(ir.nop(), ir.delay(2)), ir.drst()]
    assert DrstChecker().check_ir(top)[1] == []


def test_captures_in_two_groups_are_not_consecutive(ir):
    first, second = ir.capture(), ir.capture()
    top = [ir.label(ir.nop(), first), ir.label(second, ir.nop())]
    assert TwoCapiChecker().check_ir(top)[1] == []
    sub = [ir.nop(), second]
    top = [first, ir.label(*sub)]       # the label stands between a top-level capture and its group's capture
    assert TwoCapiChecker().check_ir(top)[1] == []
    sub = [first, ir.nop(), second]
    _, entries = TwoCapiChecker().check_ir([ir.wtg(*sub)])
    assert [(e[1], e[2], e[3]) for e in entries] == [(sub[1], second, None)]


def test_step_functions(ir):
    w, r, p = ir.wait(), ir.drst(), ir.play()
    items = [w, r]
    error = []
    assert _checkers.drst_before_check(items, 1, error, w, "m") == (error, r)
    assert error == []
    out = _checkers.drst_before_check(items, 1, error, None, "m")
    assert out[0] is error and out[1] is r and error[0][0] == "m" and error[0][5] == "0x1000"
    nop = ir.nop()
    assert _checkers.drst_before_check([nop], 0, [], p, "m")[1] is p       # filler keeps the previous one
    c1, c2 = ir.capture(), ir.capture()
    error = []
    assert _checkers.two_capi_check([c1, c2], 1, error, c1, "two", "0x7") == (error, c2)
    assert error == [["two", c1, c2, None, _errors.TimingError, "0x7"]]
    assert _checkers.two_capi_check([c1], 0, [], "not an IR", "m", "c") == ([], c1)
