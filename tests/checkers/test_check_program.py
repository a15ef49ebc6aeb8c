"""The checkers over the program of a pass run (`_check_program`, the pass runner's entry): the same entries as
each checker's check_ir over the list the program holds, filler records made into objects only where an entry
names them; None when a checker is not the module's own; the count of checkers run when user code changes a
checker class during the checks."""
import numpy as np
import pytest

from checkers_support import OWN as ir
from doubles import KernelDouble
from ir_lists import apply_rules
from program_support import (DEFAULT_ORDER, WAVEFORM_MEMORY_ORDER, Built, assert_same_on_both, checkers_of,
                             on_list)
from random_kernels import WAVES, kernel_source
from velmora import _testhooks
from velmora.orvix import _checkers
from velmora.orvix import kernel as kmod
from velmora.orvix._ir import IRDelay, IRJumpImmNormal, IRNop, IRPlaceholder, IRStop, IRWait, IRWaitDDR


# ------------------------------------------------------------------------------ generated kernels --
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
@pytest.mark.parametrize("keep_groups", [False, True], ids=["groups in ir_sub", "groups kept"])
@pytest.mark.parametrize("first", [0, 30])
def test_generated_kernels_give_the_entries_of_check_ir(first, more, keep_groups):
    for seed in range(first, first + 30):
        kernel = kmod.Kernel.form_kernel(kernel_source(seed, more), (WAVES,))
        items = apply_rules(kernel.instruction_list, kernel)
        for names in (DEFAULT_ORDER, WAVEFORM_MEMORY_ORDER):
            assert_same_on_both(names, items, keep_groups)
            assert_same_on_both(names, items, keep_groups, max_ir_number=len(items) // 2)


def test_generated_kernels_give_findings_whose_neighbours_are_filler():
    """The generated kernels are no empty comparison: their entries name filler records."""
    named = 0
    for seed in range(12):
        kernel = kmod.Kernel.form_kernel(kernel_source(seed, True), (WAVES,))
        items = apply_rules(kernel.instruction_list, kernel)
        built = Built(items)
        _, entries = on_list(checkers_of(DEFAULT_ORDER), items)
        named += sum(built.is_record(x) for e in entries for x in e[1:4])
    assert named > 10


# ------------------------------------------------------------------------------ hand-made programs --
def env(n, peak=0.5):
    return ir.envelope(np.full(n, peak))


def ddr_play():
    play = ir.ddr_play()
    play.kernel = KernelDouble()  # its wait_time reads the settings
    return play


def jump_back():
    label = IRPlaceholder()
    return [label, ir.wait(3), *ir.nops(3), IRJumpImmNormal(label)]


# Each trips the named checker's finding; filler objects become records (their neighbours too).
CASES = {
    "overlap at a stop": (["OverlapChecker"], lambda: [ir.wait(3), *ir.nops(3), ir.stop()]),
    "overlap at a delay's end": (["OverlapChecker"], lambda: [ir.wait(5), ir.delay(3), ir.stop()]),
    "overlap at a waveform-memory wait": (["OverlapChecker"], lambda: [ir.wait(2), IRWaitDDR(), ir.stop()]),
    "overlap at a jump": (["OverlapChecker"], jump_back),
    "overlap in a group": (["OverlapChecker"], lambda: [ir.wtg(ir.wait(2), *ir.nops(3), ir.stop()), ir.nop()]),
    "envelope peak": (["EnvelopeChecker"], lambda: [ir.nop(), env(8, 2.0), ir.nop()]),
    "envelope total, a filler second": (["EnvelopeChecker", "DrstChecker"],
                                        lambda: [env(131073), ir.nop(), ir.drst(), ir.nop()]),
    "frame frequency": (["FmsiChecker"], lambda: [ir.nop(), ir.frame(2e10), ir.delay(7)]),
    "play amplitude and length": (["PlyChecker"], lambda: [ir.nop(), ir.play(32, 2.0), ir.stop()]),
    "play in a group": (["PlyChecker"], lambda: [ir.wtg(ir.nop(), ir.play(32, 2.0), ir.nop()), ir.nop()]),
    "frame reset": (["DrstChecker"], lambda: [ir.nop(), ir.drst(), ir.nop(), ir.wait(1), ir.nop(), ir.drst()]),
    "frame reset in a group": (["DrstChecker"], lambda: [ir.nop(), ir.wtg(ir.nop(), ir.play(), ir.drst(), ir.nop())]),
    "capture width": (["CapiChecker"], lambda: [IRWaitDDR(), ir.capture(1e-8), ir.nop()]),
    "instruction count": (["IRNumberChecker"], lambda: [*ir.nops(3), ir.wtg(ir.nop(), ir.nop()), ir.stop()]),
    "two captures": (["TwoCapiChecker"], lambda: [ir.capture(), ir.nop(), ir.delay(3), ir.capture(), ir.nop()]),
    "two captures in a group": (["TwoCapiChecker"], lambda: [ir.nop(), ir.wtg(ir.capture(), ir.nop(), ir.capture())]),
    "trigger wait without play": (["EmptyWtgChecker"], lambda: [ir.ddr_play(), ir.nop(), ir.wtg(), ir.nop()]),
    "every checker": (DEFAULT_ORDER, lambda: [env(131073), ir.nop(), ir.drst(), ir.wait(3), *ir.nops(3),
                                              ir.play(32, 2.0), ir.capture(1e-8), ir.capture(), ir.frame(2e10),
                                              ddr_play(), ir.wtg(), ir.delay(2), ir.stop()]),
}


@pytest.mark.parametrize("keep_groups", [False, True], ids=["groups in ir_sub", "groups kept"])
@pytest.mark.parametrize("case", list(CASES))
def test_hand_made_programs_trip_each_finding_as_check_ir_does(case, keep_groups):
    names, make = CASES[case]
    items = make()
    entries, built = assert_same_on_both(names, items, keep_groups, max_ir_number=4)
    assert entries  # every case trips its finding
    if keep_groups or "group" not in case:  # and names filler (a group's only when the program keeps it)
        assert any(built.is_record(x) for e in entries for x in e[1:4])


def test_the_envelope_checker_leaves_the_definitions_out_of_the_program():
    items = [env(4), ir.nop(), env(4), ir.drst(), ir.nop()]
    built = Built(items)
    done, errors = _checkers._check_program(checkers_of(["EnvelopeChecker", "DrstChecker"]), built.program)
    assert done == 2 and [e[2] for e in errors] == [items[3]]
    assert errors[0][1].__class__ is IRNop and errors[0][3].__class__ is IRNop  # neighbours in the new top level
    assert _testhooks.program_made(built.program) == [True, False, True]
    handed = _testhooks.program_objects(built.program)
    assert handed[0] is errors[0][1] and handed[1] is items[3] and handed[2] is errors[0][3]


def test_an_empty_tuple_runs_nothing():
    built = Built([ir.nop()])
    assert _checkers._check_program((), built.program) == (0, [])


# ------------------------------------------------------------------------------ filler records --
def filler_programs():
    """(a record, the object the rules' factory call makes for it, the item its link names) per filler kind."""
    kernel = object()
    target = ir.wait(1)
    target.kernel = kernel
    out = []
    for name, record, obj in [
        ("nop", ("nop", None, 0, None), IRNop()),
        ("stop", ("stop", None, 0, None), IRStop()),
        ("wait_ddr", ("wait_ddr", None, 0, None), IRWaitDDR()),
        ("delay 0", ("delay", None, 0, None), IRDelay(0 * 4e-9)),
        ("delay 7", ("delay", None, 7, None), IRDelay(7 * 4e-9)),
        ("delay 2**40", ("delay", None, 2**40, None), IRDelay(2**40 * 4e-9)),
        ("delay -3", ("delay", None, -3, None), IRDelay(-3 * 4e-9)),
        ("delay 2**63-1", ("delay", None, 2**63 - 1, None), IRDelay((2**63 - 1) * 4e-9)),
        ("jump", ("jump", None, 0, 1), IRJumpImmNormal(target)),
        ("head wait", ("head_wait", None, 0, 1), IRWait(2.56e-7, kernel=kernel)),
    ]:
        out.append(pytest.param(record, obj, target, id=name))
    return out


MEMBERS = ["cats", "kinds", "wait_time", "overhead"]


@pytest.mark.parametrize("record, obj, target", filler_programs())
def test_a_record_reads_as_its_object_without_making_it(record, obj, target):
    program = _testhooks.make_program([record, target])
    reads = [_checkers._program_item_read(program, 0, m) for m in MEMBERS]
    assert _testhooks.program_made(program) == [False, False]
    made = _testhooks.program_objects(program)[0]
    assert type(made) is type(obj)
    # the record's answers are those of the object made from it and of the object the rules' call makes
    for source in (made, obj):
        held = _testhooks.make_program([source, target])
        assert [_checkers._program_item_read(held, 0, m) for m in MEMBERS] == reads
        assert (source.wait_time, source.overhead) == (reads[2], reads[3])
        assert type(source.wait_time) is type(reads[2])


@pytest.mark.parametrize("record, obj, target", filler_programs())
def test_a_record_has_no_irhead_as_its_object_has_none(record, obj, target):
    program = _testhooks.make_program([record, target])
    with pytest.raises(AttributeError) as from_record:
        _checkers._program_item_read(program, 0, "irhead")
    with pytest.raises(AttributeError) as from_object:
        _checkers._program_item_read(_testhooks.make_program([obj, target]), 0, "irhead")
    assert str(from_record.value) == str(from_object.value)


def test_a_filler_class_changed_at_run_time_is_read_through_its_objects(monkeypatch):
    program = _testhooks.make_program([("nop", None, 0, None), ("delay", None, 9, None)])
    monkeypatch.setattr(IRNop, "wait_time", property(lambda self: 7))
    assert _checkers._program_item_read(program, 0, "wait_time") == 7
    assert _checkers._program_item_read(program, 1, "wait_time") == 9
    assert _testhooks.program_made(program) == [True, False]


# ------------------------------------------------------------------------------ not the module's own --
class SubPly(_checkers.PlyChecker):
    pass


def patch_class(monkeypatch):
    original = _checkers.PlyChecker.check_ir
    monkeypatch.setattr(_checkers.PlyChecker, "check_ir", lambda self, ir_list: original(self, ir_list))


def patch_object(checkers):
    checkers[1].check_ir = checkers[1].check_ir


def sequence_checker(checkers):
    return checkers + (_checkers.SequenceChecker(),)


@pytest.mark.parametrize("change", [
    lambda cs, mp: cs[:1] + (SubPly(),) + cs[2:],
    lambda cs, mp: patch_class(mp) or cs,
    lambda cs, mp: patch_object(cs) or cs,
    lambda cs, mp: sequence_checker(cs),
    lambda cs, mp: cs + (_checkers.BaseChecker(),),
    lambda cs, mp: cs + (object(),),
], ids=["subclass", "check_ir patched on the class", "check_ir set on the object", "SequenceChecker",
        "BaseChecker", "no checker"])
def test_a_checker_that_is_not_the_modules_own_gives_none(change, monkeypatch):
    items = [ir.nop(), ir.drst(), ir.nop()]
    built = Built(items)
    checkers = change(checkers_of(["DrstChecker", "PlyChecker"]), monkeypatch)
    assert _checkers._check_program(checkers, built.program) is None
    assert _testhooks.program_made(built.program) == [False, False, False]


@pytest.mark.parametrize("program", [None, [], object(), (ir.nop(),)])
def test_no_pass_program_gives_none(program):
    assert _checkers._check_program(checkers_of(DEFAULT_ORDER), program) is None


# ------------------------------------------------------------------------------ changed during the run --
def mark_class(monkeypatch, checkers):
    original = _checkers.PlyChecker.check_ir

    def marked(checker, ir_list):
        out, entries = original(checker, ir_list)
        return out, entries + [["marked", None, None, None, None, None]]
    monkeypatch.setattr(_checkers.PlyChecker, "check_ir", marked)


def mark_object(monkeypatch, checkers):
    ply = next(c for c in checkers if type(c) is _checkers.PlyChecker)
    ply.check_ir = lambda ir_list: (ir_list, [["marked", None, None, None, None, None]])


def turn_into_drst(monkeypatch, checkers):
    ply = next(c for c in checkers if type(c) is _checkers.PlyChecker)
    ply.__class__ = _checkers.DrstChecker  # another of the module's own classes: its own check runs


class PatchingWidth:
    """A wait width whose conversion to float (read by the overlap checker) runs `change` once."""

    def __init__(self, change, monkeypatch, checkers):
        self.change, self.monkeypatch, self.checkers = change, monkeypatch, checkers

    def __float__(self):
        if self.change is not None:
            self.change(self.monkeypatch, self.checkers)
            self.change = None
        return 3 * 4e-9


def patching_items(change, monkeypatch, checkers):
    wait = IRWait(PatchingWidth(change, monkeypatch, checkers))
    return [env(4), wait, *ir.nops(3), ir.stop(), ir.play(32, 2.0), ir.drst()]


@pytest.mark.parametrize("change", [mark_class, mark_object, turn_into_drst])
@pytest.mark.parametrize("names, done", [
    (["OverlapChecker", "EnvelopeChecker", "PlyChecker", "DrstChecker"], 2),
    (["OverlapChecker", "PlyChecker", "DrstChecker"], 1),
    (["PlyChecker", "OverlapChecker", "DrstChecker"], 3),  # changed after PlyChecker ran
])
def test_a_checker_changed_by_a_value_mid_run_stops_the_program_there(change, names, done, monkeypatch):
    with monkeypatch.context() as listed:
        checkers = checkers_of(names)
        _, want = on_list(checkers, patching_items(change, listed, checkers))
    checkers = checkers_of(names)
    built = Built(patching_items(change, monkeypatch, checkers))
    got_done, got = _checkers._check_program(checkers, built.program)
    assert got_done == done
    # the runner hands the program on and calls the rest through check_ir
    handed = _testhooks.program_objects(built.program)
    _, rest = on_list(checkers[done:], handed)
    assert [e[0] for e in got + rest] == [e[0] for e in want]
    if change is not turn_into_drst:
        assert any(e[0] == "marked" for e in want) == (done < len(names))
    assert [type(e[2]) for e in got + rest] == [type(e[2]) for e in want]
