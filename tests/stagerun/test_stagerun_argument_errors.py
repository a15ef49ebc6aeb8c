"""The pass runner's methods bind a call as a `def` with their shown
parameter list does (same TypeError, same message), a user subclass's
inherited ones too (`stagerun` is IRPass.with_kernel)."""
import pytest

from signature_binding import WRONG_CALLS, assert_refuses_as_shown
from velmora.orvix import _stagerun

EXTRA_CALLS = [((None, None), {}), ((), {"kernel": None, "ir_list": []}), ((None,), {"kernel": None})]


def callables(cls):
    return [cls(None).__init__, cls.with_kernel, cls(None).run]


@pytest.mark.parametrize("cls", [_stagerun.IRPass, type("UserPass", (_stagerun.IRPass,), {})],
                         ids=["own", "subclass"])
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS + EXTRA_CALLS)
def test_a_pass_method_refuses_a_call_as_its_signature_does(cls, args, kwargs):
    for method in callables(cls):
        assert_refuses_as_shown(method, args, kwargs)


def test_a_pass_takes_its_kernel_by_name():
    assert _stagerun.IRPass(kernel="k").kernel == "k"
