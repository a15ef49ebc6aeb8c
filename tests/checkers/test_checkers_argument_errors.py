"""The checkers' methods and module functions bind a call as a `def` with
their shown parameter list does (same TypeError, same message), a user
subclass's inherited check_ir too; a keyword name of a str subclass binds by
its text."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.orvix import _checkers

CLASSES = ["BaseChecker", "OverlapChecker", "EnvelopeChecker", "TwoCapiChecker", "SequenceChecker", "PlyChecker",
           "DrstChecker", "CapiChecker", "FmsiChecker", "IRNumberChecker", "EmptyWtgChecker"]
FUNCTIONS = ["append_error", "check_overlap_time", "check_limit", "check_envelope", "check_ply",
             "drst_before_check", "two_capi_check", "count_nops", "ir_calculate_time", "check_wait_time",
             "_check_program", "_keep_group", "_program_item_read"]


def own_and_subclass(name):
    cls = getattr(_checkers, name)
    return [cls().check_ir, type("UserChecker", (cls,), {})().check_ir]


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS)
def test_check_ir_refuses_a_call_as_its_signature_does(name, args, kwargs):
    for method in own_and_subclass(name):
        assert_refuses_as_shown(method, args, kwargs)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS)
def test_a_module_function_refuses_a_call_as_its_signature_does(name, args, kwargs):
    assert_refuses_as_shown(getattr(_checkers, name), args, kwargs)


@pytest.mark.parametrize("make", [
    lambda: _checkers.SequenceChecker().check_ir(**{LoudName("ir_list"): [1, 2]}),
    lambda: _checkers.BaseChecker().check_ir(**{LoudName("IR_list"): [1, 2]}),
    lambda: _checkers.count_nops(**{LoudName("start_index"): 0, LoudName("IR_list"): []}) and [1, 2],
])
def test_a_keyword_name_of_a_str_subclass_binds_by_its_text(make):
    assert make() == [1, 2]

