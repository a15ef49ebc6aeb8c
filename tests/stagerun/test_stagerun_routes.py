"""The pass runner's two routes for the ordering rules give the caller the same: the rules on one program held by
the run (the package's own rules over the package's own instructions) and the rules one call at a time (anything
else, or when the tests switch the program route off). Compared: result or error, findings, words, every field of
every input instruction and the kernel's tag map."""
import fractions

import numpy as np
import pytest

from doubles import KernelDouble
from ir_lists import random_ir_list as ir_list
from random_kernels import WAVES, kernel_source
from route_compare import assert_same_on_both_routes, program_route_until
from velmora.orvix import _checkers, _ir, _optimizations, _rules, _stagerun, _translate
from velmora.orvix import kernel as kmod
from velmora.orvix._ir import (IRCapture, IRDelay, IREnvelope, IRFrame, IRFrameAdd, IRJumpConditional, IRNop,
                               IRPlaceholder, IRPlayImm, IRTrigger, IRWait, IRWaitTrig)


def kernel_of(seed, more=False):
    return lambda: kmod.Kernel.form_kernel(kernel_source(seed, more), (WAVES,))


@pytest.mark.parametrize("first", range(0, 160, 40))
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
def test_generated_kernels_look_the_same_on_both_routes(first, more):
    for seed in range(first, first + 40):
        assert_same_on_both_routes(kernel_of(seed, more))


# ------------------------------------------------------------------------------ generated IR lists --
@pytest.mark.parametrize("first", range(0, 120, 40))
def test_generated_ir_lists_look_the_same_on_both_routes(first):
    for seed in range(first, first + 40):
        assert_same_on_both_routes(lambda: KernelDouble(ir_list(seed), pass_params=default_passes()))


def default_passes():
    return dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n", ()).pass_params)


# ------------------------------------------------------------------- refusals, at the same point --
def nested_owner():
    inner, outer = IRJumpConditional(0, 1, 0), IRJumpConditional(0, 2, 0)
    inner.ir_sub.append(IRWait(8e-9))
    outer.ir_sub.append(inner)
    return outer


@pytest.mark.parametrize("items, params, route", [
    (lambda: [IRWait(-4e-9)], {}, None),                     # a negative wait, refused before any rule
    (lambda: [IRWait(float("nan"))], {}, None),
    (lambda: [IRWaitTrig(), IRPlayImm(0, IREnvelope(np.zeros(32)), 0.5, 0.0, 1e8, 0.0)],
     {"trig_align_time": 10.5}, "program"),                  # filler of a fraction of a cycle
    (lambda: [IRWait(1e-3)], {}, "program"),                 # a delay beyond the instruction's field
    (lambda: [IRWait(4e-9)], {"ir_list": []}, "program"),    # a setting that clashes with the rules' argument
    (lambda: [IRCapture([0], 1e-6, 0.0, 1e-6, False, True, False, False) for _ in range(2)], {},
     "program"),                                             # the checkers' findings
    (lambda: [nested_owner()], {}, "program"),               # a group owner inside a group
])
def test_refused_kernels_fail_alike_on_both_routes(items, params, route):
    def make():
        k = KernelDouble(items(), pass_params=default_passes())
        k.compile_params.update(params)
        return k
    seen = assert_same_on_both_routes(make, route)
    assert "error" in seen or seen["findings"] != [[]]


def waveform_memory_groups(pattern):
    """A trigger-wait group per letter of `pattern`: "d" holds a waveform-memory play, "." only a wait."""
    wave = _ir.IRArbWaveform("w0", np.zeros(256))
    items = [wave]
    for c in pattern:
        items += [IRWaitTrig(), IRWait(8e-9)] + ([_ir.IRPlayDDRImm(wave)] if c == "d" else [])
    return items


@pytest.mark.parametrize("pattern", ["d.d.d.", ".d..d", "..dd..", "d.....d", "." + "d." * 20])
def test_findings_naming_some_group_copies_hand_on_every_group_alike(pattern):
    """The findings name the copies of the groups with no play; those groups are handed on first, one at a time,
    and the others with the rest of the program: each copy ends with its own group on both routes."""
    seen = assert_same_on_both_routes(
        lambda: KernelDouble(waveform_memory_groups(pattern), pass_params=default_passes()), "program")
    assert seen["findings"] != [[]]


@pytest.mark.parametrize("drop", [("trig_align_time",), ("ddr_play_bwidth",), ("trig_align_time", "ddr_play_bwidth")],
                         ids=["no alignment", "no play width", "neither"])
def test_rules_take_the_same_keyword_defaults_on_both_routes(drop):
    """A setting the kernel lacks takes the rule's default on both routes: trigger waits of 10 cycles, waveform
    memory plays of width 2 (the kernel's own: 11 and 4)."""
    def make():
        k = KernelDouble(waveform_memory_groups("d.d"), pass_params=default_passes(), ddr_play_bwidth=4)
        for key in drop:
            del k.compile_params[key]
        return k
    assert_same_on_both_routes(make, "program")
    k = make()
    _stagerun.stagerun(k)
    waits = [ir for ir in k.instruction_list if isinstance(ir, IRWaitTrig)]
    plays = [x for ir in waits for x in ir.ir_sub if isinstance(x, _ir.IRPlayDDRImm)]
    assert {w.wait_time for w in waits} == {10 if "trig_align_time" in drop else 11}
    assert [p.b_width for p in plays] == ([2, 2] if "ddr_play_bwidth" in drop else [4, 4])


# -------------------------------------------------------------- what keeps the call-by-call route --
def counting(own, calls):
    """A stand-in for the pass method `own` that notes the length of every list it is given and calls `own`."""
    def method(self, ir_list):
        calls.append(len(ir_list))
        return own(self, ir_list)
    return method


class UserRule(_rules.TimingRule):
    pass


class UserWait(IRWait):
    pass


def user_rule(passes):
    passes["rules"] = [UserRule if r is _rules.TimingRule else r for r in passes["rules"]]


def user_instruction(k):
    k.instruction_list.append(UserWait(8e-9))


@pytest.mark.parametrize("change", [user_rule, user_instruction], ids=["rule subclass", "instruction subclass"])
def test_a_users_class_takes_the_call_by_call_route_with_the_same_result(change):
    def make():
        k = kmod.Kernel.form_kernel(kernel_source(3), (WAVES,))
        if change is user_rule:
            change(k.pass_params)
        else:
            change(k)
        return k
    assert_same_on_both_routes(make, "calls")


def test_a_rule_patched_at_run_time_takes_the_call_by_call_route(monkeypatch):
    calls = []
    insert_ir = counting(_rules.TimingRule.insert_ir, calls)
    monkeypatch.setattr(_rules.TimingRule, "insert_ir", insert_ir)
    assert_same_on_both_routes(kernel_of(5), "calls")
    assert len(calls) == 2


def test_a_rule_patched_while_the_run_reads_the_settings_is_called_from_then_on(monkeypatch):
    """The settings are read before each rule; user code run by that read may patch a rule class: that rule and
    the later ones are then called through their objects, on both routes."""
    calls = []
    insert_ir = counting(_rules.TimingRule.insert_ir, calls)

    class PatchingKernel(KernelDouble):
        reads = 0

        @property
        def compile_params(self):
            type(self).reads += 1
            if type(self).reads % 15 == 8:  # the timing rule's settings (stagerun reads them 15 times a run)
                monkeypatch.setattr(_rules.TimingRule, "insert_ir", insert_ir)
            return dict(self.params)

        @compile_params.setter
        def compile_params(self, value):
            self.params = value

    def make():
        monkeypatch.undo()
        return PatchingKernel(ir_list(7), pass_params=default_passes())
    assert_same_on_both_routes(make)
    assert len(calls) == 2


# ------------------------------------------------------------ the later stages on the program --
def without_checkers(make):
    def changed():
        k = make()
        k.pass_params["checkers"] = []
        return k
    return changed


@pytest.mark.parametrize("first", range(0, 80, 40))
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
def test_generated_kernels_without_checkers_carry_the_program_on_to_the_translator(first, more):
    """With no checker to run, the optimisers take the program whatever the checkers' module can do."""
    for seed in range(first, first + 40):
        assert_same_on_both_routes(without_checkers(kernel_of(seed, more)),
                                   program_route_until(empty=("checkers",)))


class UserChecker(_checkers.EnvelopeChecker):
    pass


class UserOptimizer(_optimizations.PlyiAmpOptimizer):
    pass


class UserTranslator(_translate.NormalTranslator):
    pass


def replaced(passes, stage):
    """pass_params with the stage's first class of the package replaced by a user's subclass of it."""
    if stage == "checkers":
        passes["checkers"] = [UserChecker if c is _checkers.EnvelopeChecker else c for c in passes["checkers"]]
    elif stage == "optimizers":
        passes["optimizers"] = [UserOptimizer if c is _optimizations.PlyiAmpOptimizer else c
                                for c in passes["optimizers"]]
    else:
        passes["translate"] = UserTranslator


@pytest.mark.parametrize("seed", [7, 12, 15])  # kernels the checkers pass, on the normal route
@pytest.mark.parametrize("stage, empty", [("checkers", ()), ("optimizers", ("checkers",)), ("optimizers", ()),
                                          ("translator", ("checkers",)), ("translator", ())])
def test_a_users_pass_class_takes_the_list_from_its_stage_on(seed, stage, empty):
    def make():
        k = kmod.Kernel.form_kernel(kernel_source(seed), (WAVES,))
        replaced(k.pass_params, stage)
        if empty:
            k.pass_params["checkers"] = []
        return k
    assert_same_on_both_routes(make, program_route_until(stage, empty))


def test_a_pass_class_patched_during_the_run_takes_the_list_from_then_on(monkeypatch):
    """A kernel's with_error, called between the checkers and the optimisers, patches an optimiser class: the
    optimisers then run through their objects on the list, on both routes."""
    calls = []
    optimize_ir = counting(_optimizations.PlyiAmpOptimizer.optimize_ir, calls)

    class PatchingKernel(KernelDouble):
        def with_error(self, entries):
            monkeypatch.setattr(_optimizations.PlyiAmpOptimizer, "optimize_ir", optimize_ir)
            return super().with_error(entries)

    def make():
        monkeypatch.undo()
        return PatchingKernel(ir_list(11), pass_params={**default_passes(), "checkers": []})
    assert_same_on_both_routes(make, program_route_until("optimizers", empty=("checkers",)))
    assert len(calls) == 2


def fraction_amplitudes(k):
    for ir in k.instruction_list:
        if type(ir) is IRPlayImm:
            ir.amp = fractions.Fraction(1, 3)


@pytest.mark.parametrize("change", [None, fraction_amplitudes], ids=["plain", "fraction amplitude"])
def test_an_optimiser_that_meets_a_value_not_plain_hands_the_list_on(change):
    """The optimisers run on the program up to the first that would run user code (the amplitude optimiser, on a
    Fraction); that one and the rest take the list, with the same result."""
    def make():
        k = KernelDouble(ir_list(3), pass_params={**default_passes(), "checkers": []})
        if change is not None:
            change(k)
        return k
    assert any(type(ir) is IRPlayImm for ir in make().instruction_list)
    expected = program_route_until("optimizers" if change else None, empty=("checkers",))
    assert_same_on_both_routes(make, expected)


SHOT = "    ov.wait_for_trigger()\n    ov.play_wave(e, 0.5)\n    ov.wait(1e-7)\n    ov.capture(1.024e-6, 0, 1.024e-6)\n"


@pytest.mark.skipif(program_route_until() != "program", reason="every stage's module must take the program")
def test_on_the_full_program_route_the_shots_make_no_filler_object():
    """No filler becomes an object: the filler of the shots and of the closing stays records to the end."""
    made = []
    for shots in (2, 40):
        src = "def k():\n    e: ov.Envelope = ov.evlp_gaussian(64e-9)\n" + SHOT * shots
        k = kmod.Kernel.form_kernel(src, ())
        _stagerun.stagerun(k)
        assert _stagerun._last_route() == "program"
        made.append(_stagerun._last_filler_made())
    assert made == [0, 0]


def test_the_run_counts_the_filler_it_made():
    """The count the full-route test reads: every record of the program made once the list is handed on."""
    src = "def k():\n    e: ov.Envelope = ov.evlp_gaussian(64e-9)\n" + SHOT * 3
    _stagerun._set_program_route(False)
    try:
        _stagerun.stagerun(kmod.Kernel.form_kernel(src, ()))
        assert _stagerun._last_filler_made() is None
    finally:
        _stagerun._set_program_route(True)
    text = _stagerun.stagerun(kmod.Kernel.form_kernel(src, ()))[1]
    fillers = sum(line.split()[0] in ("nop", "witi", "jali", "stop", "wnt") for line in text.splitlines() if line.split())
    if _stagerun._last_route() == "program":
        assert _stagerun._last_filler_made() == 0
    else:
        assert _stagerun._last_filler_made() >= fillers > 20


def timing_rule_objects():
    import gc
    return [o for o in gc.get_objects() if type(o) is _rules.TimingRule]


@pytest.mark.parametrize("change", ["instance attribute", "class of the object", "base class attribute"])
def test_a_rule_object_changed_while_the_run_reads_the_settings_is_called_from_then_on(change, monkeypatch):
    """User code run by the settings' read may change a rule object itself (an attribute of its own, its class)
    or a base of its class: that rule is then called through its object, on both routes."""
    calls = []

    class Base(_rules.TimingRule):
        pass

    class PatchingKernel(KernelDouble):
        reads = 0

        @property
        def compile_params(self):
            type(self).reads += 1
            if type(self).reads % 15 == 8:  # the timing rule's settings (stagerun reads them 15 times a run)
                for rule in timing_rule_objects():
                    if change == "instance attribute":
                        rule.insert_ir = counting(_rules.TimingRule.insert_ir, calls).__get__(rule)
                    elif change == "class of the object":
                        rule.__class__ = UserRule
                if change == "base class attribute":
                    monkeypatch.setattr(UserRule, "insert_ir", counting(_rules.TimingRule.insert_ir, calls),
                                        raising=False)
                    for rule in timing_rule_objects():
                        rule.__class__ = UserRule
            return dict(self.params)

        @compile_params.setter
        def compile_params(self, value):
            self.params = value

    def make():
        monkeypatch.undo()
        PatchingKernel.reads = 0
        return PatchingKernel(ir_list(7), pass_params=default_passes())
    assert_same_on_both_routes(make)
    if change != "class of the object":
        assert len(calls) == 2
