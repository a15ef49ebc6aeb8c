"""The program a pass run carries between its passes: filler records are made into objects only on demand, as
the rules' factory calls make them, and the program's objects are seen by the collector."""
import gc
import weakref

import pytest

from velmora import _testhooks as th
from velmora.orvix import _ir as ir


def made_like(o, reference):
    assert type(o) is type(reference)
    mine = {k: v for k, v in vars(o).items() if k not in ("tag", "index_map", "target")}
    theirs = {k: v for k, v in vars(reference).items() if k not in ("tag", "index_map", "target")}
    assert mine == theirs
    assert str(o) == str(reference) or type(o) is ir.IRJumpImmNormal


@pytest.mark.parametrize("record, reference", [
    (("nop", 0, 0, None), lambda: ir.IRNop()),
    (("delay", 0, 7, None), lambda: ir.IRDelay(7 * 4e-9)),
    (("wait_ddr", 0, 0, None), lambda: ir.IRWaitDDR()),
    (("stop", 0, 0, None), lambda: ir.IRStop()),
    (("jump", None, 0, 0), lambda: ir.IRJumpImmNormal(None)),
])
def test_a_record_is_made_as_the_factory_makes_it(record, reference):
    head = ir.IRWait(1e-6)
    head.line = 12
    objs = th.program_objects(th.make_program([head, record]))
    assert objs[0] is head
    expected = reference()
    if record[1] == 0:
        expected.line = 12
    made_like(objs[1], expected)
    assert objs[1].tag != head.tag
    if record[0] == "jump":
        assert objs[1].target is head


def test_a_line_that_is_no_plain_int_is_set_as_it_is():
    head = ir.IRWait(1e-6)
    head.line = "seven"
    objs = th.program_objects(th.make_program([head, ("nop", 0, 0, None)]))
    assert objs[1].line == "seven"


def test_records_are_made_once_and_only_when_asked():
    p = th.make_program([ir.IRNop(), ("nop", None, 0, None), ("delay", None, 3, None)])
    assert th.program_made(p) == [False, False, False]
    first = th.program_objects(p)
    assert th.program_made(p) == [False, True, True]
    again = th.program_objects(p)
    assert all(a is b for a, b in zip(first, again))


def test_a_cycle_through_the_program_is_collected():
    w = ir.IRWait(1e-6)
    p = th.make_program([w, ("nop", 0, 0, None)])
    w.program = p
    gone = weakref.ref(w)
    del w, p
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("items, error", [
    ([("nop", 5, 0, None)], IndexError),
    ([("nope", None, 0, None)], ValueError),
    ([("nop", None, 0)], ValueError),
    ([(1, None, 0, None)], TypeError),
    ([("delay", None, 2**70, None)], OverflowError),
])
def test_bad_descriptions_are_refused(items, error):
    with pytest.raises(error):
        th.make_program(items)


def test_only_a_program_is_taken_and_none_is_made_from_python():
    with pytest.raises(TypeError):
        th.program_objects([])
    p = th.make_program([])
    with pytest.raises(TypeError):
        type(p)()
