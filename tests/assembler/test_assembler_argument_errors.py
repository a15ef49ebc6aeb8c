"""The assembler's methods refuse a call of the wrong shape as a `def` with
the parameter list their signature shows refuses it: same TypeError, same
message. What `inspect` shows is thus what the call binds by."""
import inspect
import re

import pytest

from signature_binding import def_refusal
from velmora.compiler.assembler import Abi, BaseAbi, LabelTable, NopAbi
from velmora.orvix._optimizations import BaseOptimizer, JumpImmOptimizer, PlayDDROptimizer, PlyiAmpOptimizer

BOUND = [
    ("LabelTable.__init__", lambda: LabelTable().__init__),
    ("LabelTable.get", lambda: LabelTable().get),
    ("LabelTable.__getitem__", lambda: LabelTable().__getitem__),
    ("LabelTable.__setitem__", lambda: LabelTable().__setitem__),
    ("LabelTable.__eq__", lambda: LabelTable().__eq__),
    ("LabelTable.keys", lambda: LabelTable().keys),
    ("Abi.parse", lambda: Abi.parse),
    ("Abi.compile", lambda: Abi.compile),
    ("Abi.add_header", lambda: Abi.add_header),
    ("BaseAbi.get_reg_id", lambda: NopAbi().get_reg_id),
    ("BaseAbi.get_event_id", lambda: NopAbi().get_event_id),
    ("BaseAbi.__bytes__", lambda: NopAbi().__bytes__),
    ("BaseAbi._raw", lambda: BaseAbi()._raw),
    ("NopAbi._raw", lambda: NopAbi()._raw),
    ("BaseOptimizer.optimize_ir", lambda: BaseOptimizer().optimize_ir),
    ("JumpImmOptimizer.optimize_ir", lambda: JumpImmOptimizer().optimize_ir),
    ("PlyiAmpOptimizer.optimize_ir", lambda: PlyiAmpOptimizer().optimize_ir),
    ("PlayDDROptimizer.optimize_ir", lambda: PlayDDROptimizer().optimize_ir),
    ("PlayDDROptimizer._optimize_useless_nop", lambda: PlayDDROptimizer()._optimize_useless_nop),
]

CALLS = [
    ((), {}),
    ((1, 2, 3, 4), {}),
    (("x",), {"key": 1}),
    ((), {"no_such_parameter": 1}),
    ((), {"key": 1, "value": 2}),
    (([],), {"ir_list": []}),
    (("nop",), {"raw_line": "nop"}),
]


@pytest.mark.parametrize("name, make", BOUND, ids=[b[0] for b in BOUND])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_call_the_signature_refuses_is_refused_with_the_same_message(name, make, args, kwargs):
    method = make()
    expected = def_refusal(method, args, kwargs)
    if expected is None:
        return  # the call binds; what the method then does is tested elsewhere
    with pytest.raises(TypeError) as caught:
        method(*args, **kwargs)
    assert str(caught.value) == expected


@pytest.mark.parametrize("name, make", BOUND, ids=[b[0] for b in BOUND])
def test_a_subclass_binds_as_the_class_does(name, make):
    method = make()
    if isinstance(method.__self__, type):
        pytest.skip("a class method of the metaclass")
    owner = type(method.__self__)
    sub = type("Sub", (owner,), {"mnemonic": "argument_binding_sub"})
    try:
        bound = getattr(sub() if owner is LabelTable else sub.__new__(sub), method.__name__)
        for args, kwargs in CALLS:
            expected = def_refusal(method, args, kwargs)
            if expected is not None:
                with pytest.raises(TypeError, match="^" + re.escape(expected) + "$"):
                    bound(*args, **kwargs)
    finally:
        Abi.abi_map.pop("argument_binding_sub", None)


@pytest.mark.parametrize("args, kwargs", CALLS[1:] + [((None, 0, "x"), {"zz": 1})])
def test_the_label_table_constructor_refuses_as_its_signature_shows(args, kwargs):
    assert str(inspect.signature(LabelTable)) == "()"
    table = LabelTable()
    table["kept"] = 5
    expected = def_refusal(table.__init__, args, kwargs)
    assert expected is not None
    with pytest.raises(TypeError, match="^" + re.escape(expected) + "$"):
        table.__init__(*args, **kwargs)
    with pytest.raises(TypeError, match="^" + re.escape(expected) + "$"):
        LabelTable(*args, **kwargs)
    assert dict(table.items()) == {"kept": 5}
    table.__init__()  # run again on a made table: it is left as it is
    assert dict(table.items()) == {"kept": 5}
