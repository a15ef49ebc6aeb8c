"""Hostile input for the checkers over a pass program: calls of the wrong shape, a program handed on before or
during the checks, user code run by a value that changes classes, settings and lists, items of any kind."""
import inspect
import sys

import pytest

sys.path.insert(0, __file__.rsplit("/hostile/", 1)[0] + "/checkers")

from checkers_support import OWN as ir  # noqa: E402
from program_support import DEFAULT_ORDER, Built, Matcher, checkers_of, on_list  # noqa: E402
from signature_binding import WRONG_CALLS, assert_refuses_as_shown  # noqa: E402
from velmora import _testhooks  # noqa: E402
from velmora.orvix import _checkers  # noqa: E402
from velmora.orvix._ir import IRNop, IRWait, IRWaitTrig  # noqa: E402


def program_of(items):
    return Built(items).program


# ------------------------------------------------------------------------------ arguments --
PRIVATE = ["_check_program", "_program_item_read", "_keep_group"]


@pytest.mark.parametrize("name", PRIVATE)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS)
def test_a_private_function_refuses_a_call_as_its_signature_does(name, args, kwargs):
    assert_refuses_as_shown(getattr(_checkers, name), args, kwargs)


@pytest.mark.parametrize("name", PRIVATE)
def test_a_private_function_takes_no_keyword_arguments(name):
    function = getattr(_checkers, name)
    params = list(inspect.signature(function).parameters)
    assert all(p.kind is p.POSITIONAL_ONLY for p in inspect.signature(function).parameters.values())
    assert assert_refuses_as_shown(function, (), {p: None for p in params})
    assert assert_refuses_as_shown(function, (None,), {p: None for p in params[1:]})


@pytest.mark.parametrize("checkers", [[], None, iter(()), checkers_of(["DrstChecker"])[0]])
def test_checkers_that_are_no_tuple_are_refused(checkers):
    program = program_of([ir.nop()])
    with pytest.raises(TypeError, match=r"_check_program\(\) checkers must be a tuple, not "):
        _checkers._check_program(checkers, program)
    assert _testhooks.program_made(program) == [False]


class LyingTuple(tuple):
    def __iter__(self):
        raise AssertionError("iterated")

    def __getitem__(self, i):
        raise AssertionError("indexed")

    def __len__(self):
        return 0


def test_a_tuple_subclass_is_read_as_the_tuple_it_is():
    items = [ir.nop(), ir.drst(), ir.nop()]
    checkers = LyingTuple(checkers_of(["DrstChecker"]))
    done, errors = _checkers._check_program(checkers, program_of(items))
    assert done == 1 and [e[2] for e in errors] == [items[1]]


@pytest.mark.parametrize("call, error", [
    (lambda p: _checkers._program_item_read(p, 5, "cats"), IndexError),
    (lambda p: _checkers._program_item_read(p, -1, "cats"), IndexError),
    (lambda p: _checkers._program_item_read(p, 2**70, "cats"), OverflowError),
    (lambda p: _checkers._program_item_read(p, 0, "tag"), ValueError),
    (lambda p: _checkers._program_item_read(p, 0, 3), TypeError),
    (lambda p: _checkers._program_item_read([], 0, "cats"), TypeError),
    (lambda p: _checkers._keep_group(p, 0, [0]), IndexError),
    (lambda p: _checkers._keep_group(p, 0, [9]), IndexError),
    (lambda p: _checkers._keep_group(p, 3, [1]), IndexError),
    (lambda p: _checkers._keep_group(p, 0, None), TypeError),
    (lambda p: _checkers._keep_group(None, 0, [1]), TypeError),
])
def test_the_tests_probes_refuse_what_names_no_item(call, error):
    program = program_of([IRWaitTrig(), ir.nop()])
    with pytest.raises(error):
        call(program)
    assert _testhooks.program_made(program) == [False, False]


# ------------------------------------------------------------------------------ handed on --
def mixed_items():
    return [ir.nop(), ir.drst(), ir.nop(), ir.wait(3), *ir.nops(3), ir.stop(), ir.capture(1e-8), ir.nop(),
            ir.wtg(ir.nop(), ir.capture(), ir.nop()), ir.delay(4)]


@pytest.mark.parametrize("keep_groups", [False, True], ids=["groups in ir_sub", "groups kept"])
def test_a_program_already_handed_on_checks_the_list_it_handed(keep_groups):
    built = Built(mixed_items(), keep_groups)
    handed = _testhooks.program_objects(built.program)
    _, want = on_list(checkers_of(DEFAULT_ORDER), handed)
    for _ in range(2):
        done, got = _checkers._check_program(checkers_of(DEFAULT_ORDER), built.program)
        assert done == len(DEFAULT_ORDER) and len(got) == len(want) > 3
        assert all(g[:4] == w[:4] and all(a is b for a, b in zip(g[1:4], w[1:4])) for g, w in zip(got, want))


class HandingOn:
    """A play amplitude whose comparison hands the program on (every filler made, kept groups set on their
    owners) and answers as a large amplitude does."""

    def __init__(self):
        self.program = None

    def __gt__(self, other):
        if self.program is not None:
            self.handed = _testhooks.program_objects(self.program)
        return True


@pytest.mark.parametrize("keep_groups", [False, True], ids=["groups in ir_sub", "groups kept"])
def test_a_program_handed_on_during_the_checks(keep_groups):
    def items_with(amp):
        items = mixed_items()
        play = ir.play(64, 1.0)
        play.amp = amp
        return items[:3] + [play] + items[3:]

    _, want = on_list(checkers_of(DEFAULT_ORDER), items_with(HandingOn()))
    amp = HandingOn()
    built = Built(items_with(amp), keep_groups)
    amp.program = built.program
    done, got = _checkers._check_program(checkers_of(DEFAULT_ORDER), built.program)
    assert done == len(DEFAULT_ORDER)
    assert [(e[0], [type(x) for x in e[1:4]]) for e in got] == [(e[0], [type(x) for x in e[1:4]]) for e in want]
    # filler named by an entry is the object handed on
    handed = {id(x) for x in amp.handed} | {id(y) for x in amp.handed for y in getattr(x, "ir_sub", [])}
    own = {id(y) for y in built.flat}
    made = [x for e in got for x in e[1:4] if isinstance(x, IRNop) and id(x) not in own]
    assert made and all(id(x) in handed for x in made)


class Reentering:
    """A play amplitude whose comparison runs the checkers over the same program again."""

    def __init__(self):
        self.program, self.inner = None, []

    def __gt__(self, other):
        if self.program is not None and not self.inner:
            self.inner.append(None)
            self.inner[0] = _checkers._check_program(checkers_of(["EnvelopeChecker", "DrstChecker"]), self.program)
        return False

    __ne__ = lambda self, other: False  # noqa: E731 - a number equal to itself


def test_the_checks_run_again_from_inside_a_check():
    amp = Reentering()
    play = ir.play(64, 1.0)
    play.amp = amp
    items = [ir.envelope([0.5] * 4), ir.nop(), ir.drst(), play, ir.envelope([0.5] * 4), ir.nop()]
    built = Built(items)
    amp.program = built.program
    done, got = _checkers._check_program(checkers_of(["PlyChecker", "EnvelopeChecker", "DrstChecker"]), built.program)
    assert done == 3 and amp.inner[0][0] == 2
    assert [e[2] for e in amp.inner[0][1]] == [items[2]] and [e[2] for e in got] == [items[2]]
    assert len(_testhooks.program_objects(built.program)) == 4  # no envelope definition is left


# ------------------------------------------------------------------------------ user code --
class RaisingAmp:
    def __gt__(self, other):
        raise ValueError("amplitude refused")


class OwnerOf(IRWaitTrig):
    pass


@pytest.mark.parametrize("make, error", [
    (lambda: [ir.nop(), ir.play(64, 1.0), ir.nop()], ValueError),
    (lambda: [ir.nop(), ir.wtg(ir.nop(), ir.play(64, 1.0)), ir.nop()], ValueError),
    (lambda: [ir.nop(), IRWaitTrig(), ir.nop()], TypeError),
])
def test_an_error_of_a_read_is_the_error_check_ir_raises(make, error):
    def items():
        out = make()
        for x in out + [y for x in out if isinstance(x, IRWaitTrig) for y in x.ir_sub]:
            if hasattr(x, "amp"):
                x.amp = RaisingAmp()
        if isinstance(out[1], IRWaitTrig) and not out[1].ir_sub:
            out[1].ir_sub = 5
        return out

    with pytest.raises(error) as by_list:
        on_list(checkers_of(DEFAULT_ORDER), items())
    with pytest.raises(error) as by_program:
        _checkers._check_program(checkers_of(DEFAULT_ORDER), program_of(items()))
    assert str(by_program.value) == str(by_list.value)


class RaisingLimit:
    def __get__(self, obj, cls):
        raise LookupError("no limit")


def test_a_checker_attribute_changed_on_the_class_is_read_through_the_object(monkeypatch):
    monkeypatch.setattr(_checkers.IRNumberChecker, "max_ir_number", RaisingLimit())
    with pytest.raises(LookupError, match="no limit"):
        _checkers._check_program(checkers_of(["IRNumberChecker"]), program_of([ir.nop()]))


class SlowingWidth:
    """A wait width whose conversion to float makes every no-operation take 50 cycles."""

    def __init__(self, monkeypatch):
        self.monkeypatch = monkeypatch

    def __float__(self):
        self.monkeypatch.setattr(IRNop, "wait_time", property(lambda self: 50))
        return 40 * 4e-9


@pytest.mark.parametrize("keep_groups", [False, True], ids=["groups in ir_sub", "groups kept"])
def test_a_filler_class_changed_during_the_checks_is_read_through_its_objects(keep_groups, monkeypatch):
    def items(mp):
        return [IRWait(SlowingWidth(mp)), *ir.nops(3), ir.stop(), ir.wtg(ir.wait(200), *ir.nops(3), ir.stop())]

    with monkeypatch.context() as listed:
        _, want = on_list(checkers_of(["OverlapChecker"]), items(listed))
    built = Built(items(monkeypatch), keep_groups)
    done, got = _checkers._check_program(checkers_of(["OverlapChecker"]), built.program)
    assert done == 1 and len(got) == len(want) == 1
    assert [(e[0], [type(x) for x in e[1:4]]) for e in got] == [(e[0], [type(x) for x in e[1:4]]) for e in want]


class UserNop(IRNop):
    @property
    def wait_time(self):
        return 9


@pytest.mark.parametrize("make", [
    lambda: [None, 3, "x", object(), ir.nop(), ir.drst()],
    lambda: [ir.wait(3), UserNop(), ir.nop(), ir.stop(), ir.capture(), UserNop(), ir.capture()],
])
def test_items_of_any_kind_are_read_as_check_ir_reads_them(make):
    items = make()
    _, want = on_list(checkers_of(DEFAULT_ORDER), items)
    built = Built(items)
    done, got = _checkers._check_program(checkers_of(DEFAULT_ORDER), built.program)
    assert done == len(DEFAULT_ORDER) and want
    Matcher(built).entries(got, want)


class ReenteringIndex:
    """A position whose conversion runs `action` first (user code inside the probes' argument reads)."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __index__(self):
        action, self.action = self.action, None
        if action is not None:
            action()
        return self.value


def test_the_probes_read_their_arguments_before_the_program():
    program = program_of([IRWaitTrig(), ir.nop(), ir.nop()])
    # a group kept while the handles are read, then another of the same items
    _checkers._keep_group(program, 0, [1, ReenteringIndex(2, lambda: _checkers._keep_group(program, 0, [1]))])
    assert len(_testhooks.program_objects(program)) == 1
    program = program_of([ir.nop(), ir.delay(3)])
    position = ReenteringIndex(1, lambda: _testhooks.program_objects(program))
    assert _checkers._program_item_read(program, position, "wait_time") == 3
