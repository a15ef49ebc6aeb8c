"""Hostile values on the pass runner's program route for the rules: settings and fields of the package's own
instructions that run user code or are no plain numbers give the caller what the rules one call at a time give
(the same error at the same point, or the same program), and the route switch refuses what has no truth."""
import fractions

import numpy as np
import pytest

from doubles import KernelDouble, RaisingTruth, TruthError
from velmora import _testhooks
from velmora.orvix import _stagerun
from velmora.orvix import kernel as kmod
from route_compare import assert_same_on_both_routes, rules_on_program
from velmora.orvix._ir import (IRCapture, IRDelay, IREnvelope, IRJumpConditional, IRJumpImmNormal, IRNop,
                               IRPlaceholder, IRPlayImm, IRTrigger, IRWait, IRWaitTrig)


class RaisingEq(int):
    """An int whose comparisons and arithmetic raise."""

    def __eq__(self, other):
        raise ArithmeticError("no comparison")

    __hash__ = int.__hash__

    def __sub__(self, other):
        raise ArithmeticError("no arithmetic")

    __rsub__ = __sub__


def shots():
    env = IREnvelope(np.zeros(48))
    items = [env]
    for i in range(6):
        items += [IRWaitTrig(), IRPlayImm(0, env, 0.5, 0.0, 1e8, 0.0), IRWait((5 + i) * 4e-9),
                  IRCapture([0], 1.024e-6, 0.0, 1.024e-6, False, True, False, False)]
    items += [IRJumpConditional(0, 1, 0), IRWait(4e-8), IRPlaceholder(), IRTrigger(), IRTrigger(), IRWait(4e-8)]
    return items


def with_line(value):
    def change(items):
        for x in items:
            x.line = value
    return change


def with_field(cls, name, value):
    def change(items):
        for x in items:
            if type(x) is cls:
                setattr(x, name, value)
    return change


def without_field(cls, name):
    def change(items):
        for x in items:
            if type(x) is cls:
                delattr(x, name)
    return change


@pytest.mark.parametrize("params, change, route", [
    ({"trig_align_time": np.int64(11)}, None, "program"),
    ({"trig_align_time": fractions.Fraction(11)}, None, "program"),
    ({"trig_align_time": RaisingEq(11)}, None, "program"),
    ({"trig_align_time": "eleven"}, None, "program"),
    ({"wait_trig": RaisingTruth()}, None, "program"),
    ({"ddr_play_bwidth": object()}, None, "program"),
    ({}, with_line("L7"), "program"),            # a line that is no int: the filler takes it as it is
    ({}, with_line(2 ** 70), "program"),
    ({}, with_field(IRWait, "width", RaisingEq(8)), "program"),
    ({}, with_field(IRPlayImm, "kernel", RaisingTruth()), "program"),
    ({}, with_field(IRJumpConditional, "ir_sub", (IRWait(8e-9),)), "calls"),  # a group that is no list
    ({}, without_field(IRCapture, "line"), "program"),       # filler cannot take the line of its item
], ids=["numpy int", "fraction", "raising int", "text", "raising truth", "object width", "text line",
        "huge line", "raising width", "odd kernel", "tuple group", "no line"])
def test_hostile_settings_and_fields_give_the_same_on_both_routes(params, change, route):
    def make():
        items = shots()
        if change is not None:
            change(items)
        k = KernelDouble(items, pass_params=dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n",
                                                                         ()).pass_params))
        k.compile_params.update(params)
        return k
    assert_same_on_both_routes(make, route)


def patched(cls, name, value):
    def patch(monkeypatch):
        monkeypatch.setattr(cls, name, property(lambda self: value), raising=False)
    return patch


@pytest.mark.parametrize("patch", [
    patched(IRNop, "wait_time", 2),                 # the closing rule counts the trailing no-operations
    patched(IRJumpImmNormal, "overhead", 2),        # and the closing jump's issue cycles
    patched(IRDelay, "wait_time", 7),               # and the trailing delay
    patched(IRNop, "kernel", "K"),                  # filler is told by its kernel
    patched(IRNop, "tag", "same"),                  # labels follow the tags of what the closing rule drops
], ids=["nop wait", "jump overhead", "delay wait", "nop kernel", "nop tag"])
def test_a_patched_filler_class_answers_for_its_records(patch, monkeypatch):
    """Filler records answer the rules by themselves only while their class is the IR module's own: a class
    patched at run time answers through made objects, as on the call-by-call route."""
    def make():
        monkeypatch.undo()
        items = shots()
        items[-3].tag = "same"  # a label that names what the closing rule may drop
        k = KernelDouble(items, pass_params=dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n",
                                                                         ()).pass_params))
        patch(monkeypatch)
        return k
    assert_same_on_both_routes(make, "program")


def test_the_route_switch_refuses_what_has_no_truth_and_stays_as_it_was():
    with pytest.raises(TruthError):
        _stagerun._set_program_route(RaisingTruth())
    k = KernelDouble([IRWait(8e-9)], pass_params=dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n",
                                                                              ()).pass_params))
    _stagerun.stagerun(k)
    assert rules_on_program(_stagerun._last_route())


class RaisingIter:
    """A sequence whose iteration raises."""

    def __iter__(self):
        raise TruthError("no items")


def _own_rules():
    from velmora.orvix import _rules
    return (_rules.BranchRule(), _rules.TimingRule(), _rules.AddJumpRule())


def _keywords():
    return {"kernel": KernelDouble([], pass_params={})}


@pytest.mark.parametrize("args, error, message", [
    ((), TypeError, "takes exactly 3 arguments"),
    ((_own_rules(), [], _keywords, 1), TypeError, "takes exactly 3 arguments"),
    ((_own_rules(), [], 5), TypeError, "keywords must be callable"),
    ((RaisingIter(), [], _keywords), TruthError, "no items"),
    ((_own_rules(), [IRWait(4e-8)], lambda: [("kernel", None)]), TypeError, "must return a dict, not list"),
    ((_own_rules(), [IRWait(4e-8)], lambda: (_ for _ in ()).throw(TruthError("no settings"))), TruthError,
     "no settings"),
])
def test_private_rules_entry_refuses_bad_arguments(args, error, message):
    from velmora.orvix import _rules
    with pytest.raises(error, match=message):
        _rules._order_program(*args)


@pytest.mark.parametrize("rules, working", [
    (_own_rules(), tuple([IRWait(4e-8)])),             # no list: the rules are called one at a time
    (_own_rules(), type("L", (list,), {})([IRWait(4e-8)])),
    ((object(),), [IRWait(4e-8)]),                     # no rule of the module's own
    (_own_rules(), [type("W", (IRWait,), {})(4e-8)]),  # an instruction of a user's class
])
def test_private_rules_entry_leaves_what_it_cannot_run(rules, working):
    from velmora.orvix import _rules
    before = list(working)
    assert _rules._order_program(rules, working, _keywords) is None
    assert list(working) == before


def test_private_rules_entry_runs_own_rules_on_a_program():
    from velmora.orvix import _rules
    working = [IRWait(4e-8)]
    done, out, enabled, next_keywords = _rules._order_program(_own_rules(), working, _keywords)
    assert (done, enabled, next_keywords) == (3, False, None)
    # every rule ran: the program itself comes back, its filler still records until it is handed on
    assert type(out).__name__ == "_PassProgram"
    made = _testhooks.program_made(out)  # the filler answers the rules by itself: none is made
    assert len(made) > 6 and not any(made)
    by_calls = [IRWait(4e-8)]
    for rule in _own_rules():
        by_calls = rule.order_ins(by_calls, **_keywords())
    items = _testhooks.program_objects(out)
    assert [type(x) for x in items] == [type(x) for x in by_calls]
    assert items[3] is working[0] and len(working) == 1  # the input list is left as it was


# ------------------------------------------------------------------ the optimisers' private entry --
def _own_optimizers():
    from velmora.orvix import _optimizations
    return (_optimizations.JumpImmOptimizer(), _optimizations.PlyiAmpOptimizer(), _optimizations.PlayDDROptimizer())


def _program():
    """The program the rules hand on for a few shots."""
    from velmora.orvix import _rules
    rules = tuple(getattr(_rules, name)() for name in ("BranchRule", "TimingRule", "ReTagRule", "AddJumpRule"))
    kernel = KernelDouble([], pass_params={})
    done, program, _, _ = _rules._order_program(rules, shots(), lambda: {"kernel": kernel})
    assert done == len(rules)
    return program


@pytest.mark.parametrize("args, error, message", [
    ((), TypeError, "takes exactly 2 arguments"),
    ((_own_optimizers(),), TypeError, "takes exactly 2 arguments"),
    ((_own_optimizers(), None, None), TypeError, "takes exactly 2 arguments"),
    ((RaisingIter(), None), TruthError, "no items"),
    ((5, None), TypeError, "not iterable"),
])
def test_private_optimizers_entry_refuses_bad_arguments(args, error, message):
    from velmora.orvix import _optimizations
    with pytest.raises(error, match=message):
        _optimizations._optimize_program(*args)


class OwnSubclass:
    """Optimisers that are not exactly the module's own: a subclass, an instance attribute, the base class."""

    @staticmethod
    def subclass():
        from velmora.orvix import _optimizations
        return type("Amp", (_optimizations.PlyiAmpOptimizer,), {})()

    @staticmethod
    def shadowed():
        from velmora.orvix import _optimizations
        o = _optimizations.PlyiAmpOptimizer()
        o.optimize_ir = lambda ir_list: ir_list
        return o

    @staticmethod
    def base():
        from velmora.orvix import _optimizations
        return _optimizations.BaseOptimizer()


@pytest.mark.parametrize("optimizers, program", [
    (_own_optimizers, lambda: [IRWait(4e-8)]),                     # a list is no program
    (_own_optimizers, lambda: None),
    (_own_optimizers, lambda: _testhooks),                         # nor is any other object
    (lambda: (), _program),                                        # nothing to run
    (lambda: (OwnSubclass.subclass(),), _program),
    (lambda: _own_optimizers() + (OwnSubclass.shadowed(),), _program),
    (lambda: (OwnSubclass.base(),) + _own_optimizers(), _program),
    (lambda: (object(),), _program),
])
def test_private_optimizers_entry_leaves_what_it_cannot_run(optimizers, program):
    from velmora.orvix import _optimizations
    given = program()
    before = _testhooks.program_made(given) if type(given).__name__ == "_PassProgram" else None
    assert _optimizations._optimize_program(optimizers(), given) is None
    if before is not None:
        assert _testhooks.program_made(given) == before


def test_a_program_used_twice_is_optimised_as_the_list_twice():
    """A program run through the optimisers twice, and once more after it was handed on as a list, gives what the
    list gives through optimize_ir as often."""
    from velmora.orvix import _optimizations
    from route_compare import Described
    program = _program()
    assert _optimizations._optimize_program(_own_optimizers(), program) == 3
    assert _optimizations._optimize_program(_own_optimizers(), program) == 3
    first = _testhooks.program_objects(program)
    assert _optimizations._optimize_program(_own_optimizers(), program) == 3  # after handing on
    again = _testhooks.program_objects(program)

    from velmora.orvix import _rules
    kernel = KernelDouble([], pass_params={})
    items = shots()
    for name in ("BranchRule", "TimingRule", "ReTagRule", "AddJumpRule"):
        items = getattr(_rules, name)().order_ins(items, kernel=kernel)
    by_list = []
    for _ in range(3):
        for o in _own_optimizers():
            items = o.optimize_ir(items)
        by_list.append(list(items))

    def described(lists):
        d = Described(kernel, [])
        return [[(type(x).__name__, d.fields(x)) for x in lst] for lst in lists]
    assert described([first, again]) == described(by_list[1:])


# ------------------------------------------------------------ what the runner takes from the entries --
def _default_kernel():
    return KernelDouble(shots(), pass_params=dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n",
                                                                         ()).pass_params))


@pytest.mark.parametrize("module, name, answer, error, message", [
    ("_optimizations", "_optimize_program", lambda *a: 7, ValueError, "count of passes run out of range"),
    ("_optimizations", "_optimize_program", lambda *a: -1, ValueError, "count of passes run out of range"),
    ("_optimizations", "_optimize_program", lambda *a: "3", TypeError, "gave no count"),
    ("_checkers", "_check_program", lambda *a: (1,), TypeError, "gave no \\(count, findings\\) result"),
    ("_checkers", "_check_program", lambda *a: (0, ()), TypeError, "gave no \\(count, findings\\) result"),
    ("_checkers", "_check_program", lambda *a: (99, []), ValueError, "out of range"),
    ("_checkers", "_check_program", lambda *a: 1 / 0, ZeroDivisionError, "division by zero"),
])
def test_the_runner_refuses_what_an_entry_answers_out_of_protocol(module, name, answer, error, message, monkeypatch):
    import importlib
    mod = importlib.import_module(f"velmora.orvix.{module}")
    monkeypatch.setattr(mod, name, answer, raising=False)
    k = _default_kernel()
    if module == "_optimizations":
        k.pass_params["checkers"] = []  # the optimisers then take the program whatever the checkers can do
    with pytest.raises(error, match=message):
        _stagerun.stagerun(k)


@pytest.mark.parametrize("answer", [lambda *a: None, lambda checkers, program: (0, [])],
                         ids=["cannot", "none run"])
def test_checkers_that_hand_on_at_once_give_what_the_list_gives(answer, monkeypatch):
    """An entry that runs no checker leaves every checker to check_ir on the list: the same run on both routes."""
    from velmora.orvix import _checkers
    monkeypatch.setattr(_checkers, "_check_program", answer, raising=False)
    assert_same_on_both_routes(_default_kernel, ("rules",))


FRESH_PATCH = """
import sys
sys.path[:0] = {paths!r}
from velmora.orvix._ir import IRNop
IRNop.kernel = property(lambda self: "K", lambda self, value: None)  # before the first run of the process
from test_hostile_stagerun_routes import shots, KernelDouble, kmod
from route_compare import run
def make():
    return KernelDouble(shots(), pass_params=dict(kmod.Kernel.form_kernel("def k():\\n    ov.wait(4e-9)\\n",
                                                                          ()).pass_params))
by_calls, _ = run(make(), False)
by_program, route = run(make(), True)
print(route, by_calls == by_program, by_program["text"].count("nop") == by_calls["text"].count("nop"))
"""


def test_a_filler_class_patched_before_the_first_run_of_a_process_is_seen():
    """What a filler class is as the IR module made it is kept when the rules load, not at the first run, which
    may come after a patch."""
    import pathlib
    import subprocess
    import sys
    here = pathlib.Path(__file__).parent
    code = FRESH_PATCH.format(paths=[str(here), str(here.parent)])
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[0].endswith(" True True"), out.stdout
