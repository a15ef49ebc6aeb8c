"""Hostile input to the ordering rules and the pass runner: user code that changes lists, classes and
mappings while a rule or the runner reads them. Every case ends in a result or a clear exception."""
import numpy as np
import pytest

from velmora.orvix import _rules
from velmora.orvix._ir import IRDelay, IREnvelope, IRNop, IRTrigger, IRWait, IRWaitTrig, UnfixIR
from velmora.orvix._stagerun import stagerun
from doubles import KernelDouble, clearing_wait, raising_property
from ir_lists import DEFAULT_RULES


def all_rules():
    return [getattr(_rules, n)() for n in DEFAULT_RULES]


# a fixed-time instruction whose wait_time empties the lists it is given
Clearing = clearing_wait(IRDelay, 7)


def test_a_list_emptied_while_it_is_read(monkeypatch):
    x = Clearing(8e-9)
    u = IRWaitTrig()
    u.ir_sub.extend([Clearing(8e-9), IRNop(), Clearing(8e-9)])
    lst = [IRNop(), x, IRDelay(8e-9), u]
    Clearing.targets = [lst, u.ir_sub]
    try:
        for rule in all_rules():
            out = rule.order_ins(list(lst))
            assert isinstance(out, list)
        out = _rules.TimingRule().order_ins([IRNop(), x, IRDelay(8e-9), u])
        assert out[1] is x  # the rule works on what it read before any user code ran
    finally:
        Clearing.targets = []


class Moody(IRDelay):
    """Changes its own class's bases to drop out of every category while its timing is read."""

    @property
    def overhead(self):
        type(self).__bases__ = (IRDelay,)  # same bases again: a no-op change that bumps the type version
        return 2


def test_a_class_changed_while_its_objects_are_read():
    out = _rules.TimingRule().order_ins([Moody(40e-9), Moody(40e-9)])
    assert len(out) >= 2


class BadSub(IRWaitTrig):
    def __init__(self, sub):
        super().__init__()
        self.__dict__["ir_sub"] = sub


@pytest.mark.parametrize("sub", [(IRNop(),), None, "text"])
@pytest.mark.parametrize("rule", ["BranchRule", "TimingRule", "KernelRule", "ReTagRule", "HalfPreTimingRule",
                                  "PlayDDRRule"])
def test_an_ir_sub_that_is_no_list(rule, sub):
    owner = BadSub(sub)
    with pytest.raises(TypeError, match="ir_sub"):
        getattr(_rules, rule)().order_ins([owner, IRDelay(8e-9)], kernel=1)


def test_errors_raised_inside_reads_pass_through_unchanged():
    from velmora.orvix._ir import IRFrame

    class F(IRFrame):
        line = property(lambda self: (_ for _ in ()).throw(LookupError("no line")), lambda self, v: None)

    with pytest.raises(LookupError, match="no line"):
        _rules.TimingRule().order_ins([F(1e6, 0, 0)])

    class Env(IREnvelope):
        def __len__(self):
            raise ZeroDivisionError("len")

    with pytest.raises(ZeroDivisionError):
        _rules.EnvelopeRule().order_ins([Env(np.zeros(4))])


# A float is computed with as it is (7.0 is whole and fine); a count it leaves with a fraction is refused.
@pytest.mark.parametrize("value, error", [(2 ** 70, OverflowError), (-2 ** 63, OverflowError), ("7", TypeError),
                                          (7.5, TypeError), (float("nan"), TypeError), (1e300, OverflowError)])
def test_counts_out_of_range_or_of_another_type(value, error):
    class Odd(IRDelay):
        @property
        def wait_time(self):
            return value

    with pytest.raises(error):
        _rules.TimingRule().order_ins([Odd(8e-9), IRDelay(8e-9)])


def test_huge_envelopes_overflow_the_address_cleanly():
    class Huge(IREnvelope):
        def __len__(self):
            return 2 ** 62

    with pytest.raises(OverflowError):
        _rules.EnvelopeRule().order_ins([Huge(np.zeros(1)), Huge(np.zeros(1)), Huge(np.zeros(1))])


class AlwaysEqual(IRDelay):
    def __eq__(self, other):
        return True

    __hash__ = object.__hash__


def test_grouping_goes_by_identity_not_by_equality():
    u, a, b = IRWaitTrig(), AlwaysEqual(8e-9), AlwaysEqual(8e-9)
    for _ in range(2):
        _rules.BranchRule().order_ins([u, a, b])
    assert len(u.ir_sub) == 2 and u.ir_sub[0] is a and u.ir_sub[1] is b


def test_a_handler_that_changes_the_group_it_expands():
    class Mine(_rules.TimingRule):
        def append_fixir(self, ir):
            owner.ir_sub.clear()
            return (x for x in [ir, "f"])

    owner = IRWaitTrig()
    owner.ir_sub.extend([IRDelay(8e-9), IRDelay(8e-9)])
    out = Mine().order_ins([owner])
    assert out[0].ir_sub[1::2] == ["f", "f"]


def test_stagger_setter_that_raises_something_else_passes_it_on():
    class Locked(IRTrigger):
        @property
        def wait_time(self):
            return 4

        @wait_time.setter
        def wait_time(self, v):
            raise PermissionError("locked")

    with pytest.raises(PermissionError):
        _rules.HalfPreTimingRule().order_ins([Locked(), IRNop()])


def test_stagger_on_a_read_only_wait_time_keeps_it():
    class ReadOnly(IRTrigger):
        wait_time = property(lambda self: 4)

    r = ReadOnly()
    _rules.HalfPreTimingRule().order_ins([r, IRNop()])
    assert r.wait_time == 4


class ShrinkingRule(_rules.BaseRule):
    created = 0

    def __init__(self):
        super().__init__()
        ShrinkingRule.created += 1
        self.kernel_params["rules"].clear()

    kernel_params = {}


def test_runner_takes_snapshots_of_the_pass_lists():
    k = KernelDouble([IRNop()], pass_params={"checkers": [], "optimizers": [], "translate": None})
    ShrinkingRule.kernel_params = k.pass_params
    ShrinkingRule.created = 0
    k.pass_params["rules"] = [ShrinkingRule, ShrinkingRule, ShrinkingRule]

    class T:
        def translate_ir(self, ir_list, **kw):
            return None, ir_list

    k.pass_params["translate"] = T
    stagerun(k)
    assert ShrinkingRule.created == 3


class RaisingMapping:
    def keys(self):
        raise RuntimeError("keys")

    def __getitem__(self, key):
        raise RuntimeError("item")


@pytest.mark.parametrize("attr, value, error", [
    ("compile_params", RaisingMapping(), RuntimeError),
    ("pass_params", {"rules": 5}, TypeError),
    ("pass_params", None, AttributeError),
    ("instruction_list", None, TypeError),
])
def test_runner_with_hostile_kernel_members(attr, value, error):
    k = KernelDouble([IRNop()], pass_params={"rules": [_rules.AutoStopRule], "checkers": [], "optimizers": [],
                                             "translate": None})
    setattr(k, attr, value)
    with pytest.raises(error):
        stagerun(k)


def test_checker_whose_entries_change_while_they_are_taken():
    class Entries:
        def __iter__(self):
            k.pass_params["checkers"].clear()
            yield "e1"
            yield "e2"

    class C:
        def check_ir(self, ir_list):
            return ir_list, Entries()

    k = KernelDouble([], pass_params={"checkers": [C, C], "optimizers": [], "translate": None})
    with pytest.raises(TypeError):  # translate None is called after with_error
        stagerun(k)
    assert k.errors == [["e1", "e2", "e1", "e2"]]


def test_owner_subclass_whose_order_ins_is_overridden_on_the_instance():
    rule = _rules.KernelRule()
    calls = []
    rule.order_ins = lambda ir_list, **kw: calls.append(ir_list) or ir_list
    u = IRWaitTrig()
    u.ir_sub.append(IRNop())
    _rules.KernelRule.order_ins(rule, [u], kernel="k")
    assert calls == [u.ir_sub] and u.ir_sub[0].kernel is None
    assert isinstance(u, UnfixIR)


def test_classes_patched_at_run_time_are_honoured(monkeypatch):
    from velmora.orvix._ir import IRFrame

    made = []
    original_init = IRNop.__init__

    def init(self, *args, **kwargs):
        original_init(self, *args, **kwargs)
        made.append(self)

    monkeypatch.setattr(IRFrame, "wait_time", property(lambda self: 9))
    monkeypatch.setattr(IRNop, "__init__", init)
    frame = IRFrame(1e6, 0, 0)
    out = _rules.TimingRule().order_ins([frame])
    assert out[0] is frame and len(out) == 1 + 7 and made == out[1:]


# closing filler whose wait_time empties the list that the jump rule reads
ClearingNop = clearing_wait(IRNop, 1)
RaisingKernelNop = raising_property(IRNop, "kernel", LookupError, "no kernel here")


def test_jump_rule_reads_a_snapshot_of_a_list_that_its_closing_filler_empties():
    lst = [IRWait(1e-7, kernel="k"), ClearingNop(), ClearingNop()]
    ClearingNop.targets = [lst]
    try:
        out = _rules.AddJumpRule().order_ins(lst)
    finally:
        ClearingNop.targets = []
    assert lst == [] and type(out[3]) is IRWait and len(out) == 3 + 2 + 4  # the wait, one no-operation left


def test_jump_rule_passes_on_an_error_raised_while_it_reads_the_closing_filler():
    with pytest.raises(LookupError, match="no kernel here"):
        _rules.AddJumpRule().order_ins([IRNop(), RaisingKernelNop()])
