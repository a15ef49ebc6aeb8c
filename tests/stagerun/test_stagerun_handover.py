"""The hand-over from stage to stage: a module's own entry is run directly, an entry put in its place is called
through the interpreter with the same arguments and gives the same run; each run keeps its own note of how far its
program went, so a run inside a pass does not lend the outer run its note."""
import pytest

from route_compare import run
from velmora.orvix import _checkers, _optimizations, _rules, _stagerun, _translate
from velmora.orvix import kernel as kmod

SHOT = "    ov.wait_for_trigger()\n    ov.play_wave(e, 0.5)\n    ov.wait(1e-7)\n    ov.capture(1.024e-6, 0, 1.024e-6)\n"
SOURCE = "def k():\n    e: ov.Envelope = ov.evlp_gaussian(64e-9)\n" + SHOT * 3
ENTRIES = [(_rules, "_order_program"), (_checkers, "_check_program"), (_optimizations, "_optimize_program"),
           (_translate, "_translate_program")]


def make():
    return kmod.Kernel.form_kernel(SOURCE, ())


@pytest.mark.parametrize("at", range(len(ENTRIES)), ids=[name for _, name in ENTRIES])
def test_an_entry_that_forwards_to_the_modules_own_gives_the_same_run(at, monkeypatch):
    direct, route = run(make(), True)
    module, name = ENTRIES[at]
    own = getattr(module, name)
    calls = []

    def forward(*args):
        calls.append(name)
        return own(*args)

    monkeypatch.setattr(module, name, forward)
    forwarded, forwarded_route = run(make(), True)
    assert calls == [name]
    assert forwarded == direct and forwarded_route == route == "program"


def test_the_rules_keyword_function_outlives_the_run():
    """An entry in the rules' place may keep the keyword function it is given: called after the run (its kernel
    dropped meanwhile by the caller), it still gives that kernel's keyword set."""
    kept = []

    def keep(rules, working, keywords):
        kept.append(keywords)
        return None  # cannot: the rules are called one at a time

    original = _rules._order_program
    _rules._order_program = keep
    try:
        k = make()
        _stagerun.stagerun(k)
        assert _stagerun._last_route() == "calls"
    finally:
        _rules._order_program = original
    del k
    kw = kept[0]()
    assert type(kw) is dict and kw["kernel"].compile_params is not None
    assert {x: v for x, v in kw.items() if x != "kernel"} == dict(kw["kernel"].compile_params)


def test_a_rules_module_without_its_entry_is_an_attribute_error(monkeypatch):
    monkeypatch.delattr(_rules, "_order_program")
    with pytest.raises(AttributeError, match="_order_program"):
        _stagerun.stagerun(make())
    monkeypatch.undo()
    _stagerun.stagerun(make())
    assert _stagerun._last_route() == "program"


class Nesting:
    """A rule of the user's that runs a whole other kernel through stagerun inside the outer run."""

    def __init__(self):
        self.enable = False

    def order_ins(self, ir_list, **kwargs):
        _stagerun.stagerun(make())
        assert _stagerun._last_route() == "program"  # the inner run's own note, kept when it ended
        return ir_list


class Failing:
    def check_ir(self, ir_list):
        raise ZeroDivisionError("a checker of the outer run")


@pytest.mark.parametrize("outer_fails", [False, True], ids=["outer ends", "outer fails"])
def test_a_run_inside_a_pass_does_not_lend_the_outer_run_its_note(outer_fails):
    k = make()
    k.pass_params["rules"] = [Nesting] + list(k.pass_params["rules"])
    if outer_fails:
        k.pass_params["checkers"] = [Failing]
        with pytest.raises(ZeroDivisionError):
            _stagerun.stagerun(k)
    else:
        _stagerun.stagerun(k)
    # the outer run took the rules one call at a time (a user's rule) and made no program
    assert _stagerun._last_route() == "calls"
    assert _stagerun._last_filler_made() is None


class NoTruth:
    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize("answer, error, message", [
    (lambda *a: (1,), TypeError, r"_order_program\(\) gave no \(count, list, enabled, keywords\) result"),
    (lambda *a: [0, [], False, None], TypeError, "gave no"),
    (lambda *a: (99, [], False, None), ValueError, "ran more rules than given"),
    (lambda *a: (-1, [], False, None), ValueError, "ran more rules than given"),
    (lambda *a: ("0", [], False, None), TypeError, "an integer is required"),
    (lambda *a: (0, [], NoTruth(), None), ArithmeticError, "no truth"),
    (lambda *a: 1 / 0, ZeroDivisionError, "division by zero"),
], ids=["short", "list", "too many", "negative", "text count", "enabled without truth", "raises"])
def test_the_runner_refuses_a_rules_answer_out_of_protocol(answer, error, message, monkeypatch):
    monkeypatch.setattr(_rules, "_order_program", answer)
    with pytest.raises(error, match=message):
        _stagerun.stagerun(make())


def test_a_rules_entry_that_runs_none_leaves_every_rule_to_its_call():
    """An entry in the rules' place that answers a count of 0 with the list it was given: every rule is called."""
    def none_run(rules, working, keywords):
        return (0, list(working), False, None)

    by_calls, route_calls = run(make(), False)
    original = _rules._order_program
    _rules._order_program = none_run
    try:
        answered, route = run(make(), True)
    finally:
        _rules._order_program = original
    assert answered == by_calls and route == route_calls == "calls"
