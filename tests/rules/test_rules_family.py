"""The rule family: public names, constructors, the base contract, and rules as plain Python classes."""
import copy
import inspect
import pickle

import pytest

from velmora.orvix import _rules
from velmora.orvix._ir import IRNop, IRWait, IRWaitTrig
from ir_lists import DEFAULT_RULES

PUBLIC = ["BaseRule", "BranchRule", "TimingRule", "EnvelopeRule", "AddJumpRule", "WitiRule", "ReTagRule",
          "PreConfigRule", "WtgAlign", "PlayDDRRule", "AutoStopRule", "TrigWitiRule", "HalfPreTimingRule",
          "KernelRule"]
RULES = [n for n in PUBLIC if n != "BaseRule"] + ["JumpRule"]


def test_public_names_are_the_fourteen_classes_in_order():
    assert _rules.__all__ == PUBLIC
    ns = {}
    exec("from velmora.orvix._rules import *", ns)
    assert "JumpRule" not in ns and "acq_olp_index" not in ns and "order_process" not in ns
    assert all(isinstance(ns[n], type) for n in PUBLIC)
    assert set(DEFAULT_RULES) == set(PUBLIC) - {"BaseRule"}


def test_module_takes_the_ir_names_numpy_and_copy():
    import numpy
    from velmora.orvix import _ir
    assert _rules.np is numpy and _rules.copy is copy
    assert all(getattr(_rules, n) is getattr(_ir, n) for n in _ir.__all__)


@pytest.mark.parametrize("name", RULES)
def test_every_rule_is_a_base_rule_with_an_empty_ir_list(name):
    cls = getattr(_rules, name)
    assert cls.__bases__ == (_rules.BaseRule,)
    rule = cls()
    assert rule.ir_list == [] and rule.ir_list is not cls().ir_list
    assert hasattr(rule, "enable") == (name == "PlayDDRRule")
    if name == "PlayDDRRule":
        assert rule.enable is False


@pytest.mark.parametrize("name", ["BaseRule", "JumpRule"])
def test_base_order_ins_is_a_shallow_copy(name):
    items = [IRNop(), IRWait(8e-9)]
    out = getattr(_rules, name)().order_ins(items, da_srate=8e9)
    assert out == items and out is not items
    out.append(IRNop())
    assert len(items) == 2
    assert getattr(_rules, name)().order_ins([]) == []


@pytest.mark.parametrize("name", PUBLIC + ["JumpRule"])
def test_every_rule_accepts_keywords_it_does_not_read(name):
    rule = getattr(_rules, name)()
    out = rule.order_ins([IRNop()], da_srate=8e9, target_chnl_type="da", unknown=object())
    assert isinstance(out, list)


def test_rules_are_plain_python_classes():
    for name in PUBLIC:
        cls = getattr(_rules, name)
        assert cls.__module__ == "velmora.orvix._rules" and cls.__qualname__ == name
        assert cls.__doc__ and cls.order_ins.__doc__
        assert str(inspect.signature(cls)) == "()"
        assert list(inspect.signature(cls.order_ins).parameters)[-2:] == ["ir_list", "kwargs"]
    rule = _rules.PlayDDRRule()
    rule.extra = [1]
    for other in (copy.copy(rule), copy.deepcopy(rule), pickle.loads(pickle.dumps(rule))):
        assert type(other) is _rules.PlayDDRRule and other.enable is False and other.extra == [1]
    with pytest.raises(TypeError):
        _rules.BaseRule(1)


def test_a_subclass_and_a_combined_class_keep_the_behaviour():
    class Mine(_rules.WtgAlign):
        pass

    class Both(_rules.KernelRule, _rules.WtgAlign):
        pass

    w = IRWaitTrig()
    assert Mine().order_ins([w], trig_align_time=7) == [w] and w.wait_time == 7
    n = IRNop()
    lst = [n]
    assert Both().order_ins(lst, kernel="k") is lst and n.kernel == "k"


def test_module_functions_have_signatures():
    for name, params in [("acq_olp_index", ["ir_list"]), ("order_process", ["ir_list"]),
                         ("calculate_real_wait_time", ["index", "ir_list"]), ("order_unfxir", ["index", "ir_list"]),
                         ("_order_program", ["rules", "working", "keywords"])]:
        fn = getattr(_rules, name)
        assert list(inspect.signature(fn).parameters) == params and fn.__doc__
    assert list(inspect.signature(_rules.TimingRule.insert_ir).parameters) == ["self", "ir_list_ordered"]
