"""The walk calls its operations through the object: a subclass that passes every call on gives the same IR as
`Kernel`, and an override that changes a result takes part wherever the walk uses that operation."""
import numpy as np
import pytest

from velmora.orvix import kernel as kmod
from velmora.orvix._ir import IRWait
from walk_helpers import kernel_of, kinds

WALK = ["_kernel_eval", "_is_repeat_symbol", "_ov_func_precall", "_ov_func_on_if", "_ov_func_on_for",
        "_get_annotation_type", "_get_value_type", "_set_variable_symbol", "_set_judge_symbol", "_handle_eq",
        "visit_Subscript", "visit_Assign", "visit_AugAssign", "visit_AnnAssign", "visit_Call", "visit_BinOp",
        "visit_Constant", "visit_Expr", "visit_Compare", "visit_If", "_judgment_jump", "_is_compile_loop_var",
        "_is_compile_loop_func", "visit_For", "visit_While", "visit"]


def passthrough(name):
    def method(self, *args):
        self.calls.append(name)
        return getattr(super(Passing, self), name)(*args)
    method.__name__ = name
    return method


class Passing(kmod.Kernel):
    """Every walk operation overridden by one that records the call and passes it on."""

    def clear(self):
        super().clear()
        self.calls = []


for _name in WALK:
    setattr(Passing, _name, passthrough(_name))

BODY = """
w: ov.ArbWave = ov.init_arbwave({'a': np.ones(32)}, 'a')
e: ov.Envelope = ov.ins_envelope(np.ones(64))
r: ov.Reg = 0
i: ov.Var = -1
n: ov.Var = [1, 2]
m: ov.Var = n[1] * 3
p: ov.Var = n[0]
ov.wait_for_trigger()
r = ov.capture(1.024e-6, 0, 1.024e-6)
if r == 1:
    ov.play_wave(e, 0.5)
else:
    ov.wait(8e-9)
for i in n:
    ov.wait(i * 4e-9)
for i in range(2):
    ov.wait(m * 1e-9)
for r in ov.loop(3):
    ov.play_arb(w)
while True:
    ov.play_arb(w)
    ov.wait(n[0] * 4e-9)
"""


def fingerprint(irs):
    out = []
    for x in irs:
        out.append((type(x).__name__, x.line, getattr(x, "width", None), getattr(x, "idx", None),
                    getattr(x, "count", None), getattr(x, "result", None)))
    return out


def test_a_subclass_that_passes_every_call_on_gives_the_same_ir():
    plain = kernel_of(BODY)
    passing = kernel_of(BODY, cls=Passing)
    assert fingerprint(passing.instruction_list) == fingerprint(plain.instruction_list)
    assert passing.var_symbol.keys() == plain.var_symbol.keys()
    # every named operation was reached through the object (a trigger branch would need register 0 free)
    assert set(WALK) - {"visit_AugAssign", "_ov_func_on_if"} <= set(passing.calls)


def test_overrides_take_part():
    class Doubling(kmod.Kernel):
        def visit_Constant(self, node):
            value = super().visit_Constant(node)
            return value * 2 if isinstance(value, int) else value

        def _get_annotation_type(self, node):
            found = super()._get_annotation_type(node)
            return "Var" if found == "Number" else found

        def _handle_eq(self, left_node, right_node, node):
            self.instruction_list.append(IRWait(1e-9))

    k = kernel_of("""
        x: ov.Number = 3
        r: ov.Reg = 0
        if r == 1:
            pass
    """, cls=Doubling)
    assert k.var_symbol["x"] == 6
    assert kinds(k.instruction_list)[:2] == ["IRMov", "IRWait"]


def test_an_override_installed_while_compiling_is_honoured():
    class Late(kmod.Kernel):
        pass

    @kmod.function()
    def walk_install_override():
        Late.visit_Constant = lambda self, node: "late"
        return None

    try:
        k = kernel_of("""
            a: ov.Var = 1
            ov.walk_install_override()
            b: ov.Var = 1
        """, cls=Late)
    finally:
        del Late.visit_Constant
    assert k.var_symbol == {"a": 1, "b": "late"}


@pytest.mark.parametrize("where", ["instance", "class"])
@pytest.mark.parametrize("name", ["visit", "visit_Call", "_ov_func_precall", "_kernel_eval"])
def test_an_override_put_on_between_passes_of_a_loop_is_honoured(name, where):
    seen, installed = [], []

    class Late(kmod.Kernel):
        """Puts an override of `name` on after the loop's first statement."""

        def visit_Expr(self, node):
            result = super().visit_Expr(node)
            if not installed:  # kept outside the object: its dict changes only by the override itself
                installed.append(name)
                own = getattr(kmod.Kernel, name)
                if where == "instance":
                    setattr(self, name, lambda *args: seen.append(name) or own(self, *args))
                else:
                    setattr(Late, name, lambda this, *args: seen.append(name) or own(this, *args))
            return result

    k = kernel_of("""
        i: ov.Var = 0
        for i in range(3):
            ov.wait(4e-9)
    """, cls=Late)
    assert len(seen) >= 2
    assert kinds(k.instruction_list) == ["IRWait"] * 3


def test_an_instance_attribute_shadows_the_method():
    class Shadowed(kmod.Kernel):
        def clear(self):
            super().clear()
            self.visit_BinOp = lambda node: 42

    k = kernel_of("x: ov.Var = 1 + 1", cls=Shadowed)
    assert k.var_symbol["x"] == 42


@pytest.mark.parametrize("name", WALK[:-1])
def test_methods_read_as_plain_methods(name):
    import inspect
    import pickle
    fn = getattr(kmod.Kernel, name)
    assert fn.__qualname__ == "Kernel." + name and fn.__module__ == "velmora.orvix.kernel"
    assert fn.__doc__ and "\n" not in fn.__doc__.strip()
    assert list(inspect.signature(fn).parameters)[0] == "self"
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_a_node_class_renamed_after_a_compile_is_dispatched_by_its_new_name():
    import ast
    kernel_of("ov.wait(4e-9)")  # every class of the statement met once
    seen = []

    class Seeing(kmod.Kernel):
        def visit_Renamed(self, node):
            seen.append(type(node))
            return self.visit_Expr(node)

    ast.Expr.__name__ = "Renamed"
    try:
        k = kernel_of("ov.wait(4e-9)", cls=Seeing)
    finally:
        ast.Expr.__name__ = "Expr"
    assert seen == [ast.Expr] and len(k.instruction_list) == 1
