"""The rules' methods and module functions bind a call as a `def` with their
shown parameter list does (same TypeError, same message), a user subclass's
inherited methods too; a keyword name of a str subclass binds by its text."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.orvix import _rules

CLASSES = list(_rules.__all__) + ["JumpRule"]
TIMING_METHODS = ["order_ins", "order_overlap", "insert_ir", "append_preir", "append_unfixir", "append_overlapir",
                  "append_fixir", "append_reconstitutionir"]
FUNCTIONS = ["acq_olp_index", "order_process", "calculate_real_wait_time", "order_unfxir"]


def own_and_subclass(name):
    cls = getattr(_rules, name)
    return [cls(), type("UserRule", (cls,), {})()]


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("method", ["order_ins", "__init__"])
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS + [((1,), {}), ((), {"ir_list": [], "kernel": None})])
def test_a_rule_refuses_a_call_as_its_signature_does(name, method, args, kwargs):
    for rule in own_and_subclass(name):
        assert_refuses_as_shown(getattr(rule, method), args, kwargs)


@pytest.mark.parametrize("method", TIMING_METHODS)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS + [((), {"ir": None, "ir_list_ordered": []})])
def test_a_timing_rule_method_refuses_a_call_as_its_signature_does(method, args, kwargs):
    for rule in own_and_subclass("TimingRule"):
        assert_refuses_as_shown(getattr(rule, method), args, kwargs)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS + [((0,), {"index": 0, "ir_list": []})])
def test_a_module_function_refuses_a_call_as_its_signature_does(name, args, kwargs):
    assert_refuses_as_shown(getattr(_rules, name), args, kwargs)


@pytest.mark.parametrize("call, expected", [
    (lambda: _rules.BaseRule().order_ins(**{LoudName("ir_list"): [1, 2]}), [1, 2]),
    (lambda: _rules.JumpRule().order_ins(**{LoudName("ir_list"): (1, 2), LoudName("kernel"): None}), [1, 2]),
    (lambda: _rules.TimingRule().append_reconstitutionir(**{LoudName("ir"): 1}), []),
    (lambda: _rules.acq_olp_index(**{LoudName("ir_list"): []}), []),
])
def test_a_keyword_name_of_a_str_subclass_binds_by_its_text(call, expected):
    assert call() == expected
