"""The compiler walk against hostile objects: values and tables that run code, registry entries that raise,
syntax-tree nodes changed while they are compiled, and overrides that misbehave. Each ends in a clean Python
error or in the result the same kernel gives without the interference, never in a crash."""
import ast
import sys

import numpy as np
import pytest

from velmora.orvix import kernel as kmod
from velmora.orvix._functions import KernelFunction
from velmora.orvix._ir import IRWait
sys.path.insert(0, __file__.rsplit("/hostile/", 1)[0] + "/kernel")
from walk_helpers import kernel_of, kinds, source_of  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


class Boom(Exception):
    pass


def test_iteration_that_raises_reaches_the_user():
    class Bad:
        def __iter__(self):
            yield 1
            raise Boom("stop")

    with pytest.raises(Boom):
        kernel_of("i: ov.Var = 0\nfor i in n:\n    ov.wait(1e-9)", params="n: ov.Var", args=(Bad(),))


def test_a_loop_value_whose_str_raises_in_the_not_iterable_message():
    class Opaque:
        def __str__(self):
            raise Boom("no text")

    with pytest.raises(Boom):
        kernel_of("i: ov.Var = 0\nfor i in n:\n    pass", params="n: ov.Var", args=(Opaque(),))


def test_an_evaluation_error_whose_text_raises_is_still_reported():
    class Unprintable(Exception):
        def __str__(self):
            raise Boom("no text")

    @KernelFunction.wrap()
    def walk_raise_unprintable():
        raise Unprintable()

    with pytest.raises(kmod.KernelParseError) as info:
        kernel_of("ov.walk_raise_unprintable()")
    assert "Function Parse Error, " in str(info.value)


def test_a_symbol_table_that_raises_on_read():
    class Raising(dict):
        def __iter__(self):
            return iter(())

        def keys(self):
            raise Boom("keys")

    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            self.frame_symbol = Raising()

    with pytest.raises(Boom):
        K.form_kernel(source_of("ov.wait(1e-9)"))


def test_a_table_whose_membership_test_changes_the_tables():
    class Meddling(dict):
        kernel = None

        def __contains__(self, key):
            Meddling.kernel.var_symbol.clear()
            Meddling.kernel.instruction_list = []
            return dict.__contains__(self, key)

    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            Meddling.kernel = self
            self.register_symbol = Meddling()

    k = K.form_kernel(source_of("x: ov.Var = 1\nr: ov.Reg = 2\nr == 1"))
    # the tables were emptied by the membership test; the walk keeps going on what it reads afterwards
    assert kinds(k.instruction_list) in (["IRJumpConditional"], ["IRMov", "IRJumpConditional"])


def test_a_pre_call_hook_that_raises_passes_unchanged():
    @KernelFunction.wrap()
    def walk_hooked():
        return IRWait(4e-9)

    @walk_hooked.proxy_pre
    def walk_hooked_pre(kernel, node):
        raise Boom("pre")

    with pytest.raises(Boom):
        kernel_of("ov.walk_hooked()")


def test_a_hook_attribute_whose_truth_raises():
    class Falsy:
        def __bool__(self):
            raise Boom("truth")

    @KernelFunction.wrap()
    def walk_odd_hook():
        return None

    walk_odd_hook.on_if = Falsy()
    with pytest.raises(Boom):
        kernel_of("if ov.walk_odd_hook():\n    pass")


def test_a_pre_call_hook_that_empties_the_loop_body_does_not_shorten_the_pass():
    @KernelFunction.wrap()
    def walk_eraser(w):
        return IRWait(w)

    @walk_eraser.proxy_pre
    def walk_eraser_pre(kernel, node):
        for stmt in ast.walk(kernel.top_node):
            if isinstance(stmt, ast.For):
                stmt.body[:] = [stmt.body[0]]

    k = kernel_of("i: ov.Var = 0\nfor i in range(3):\n    ov.walk_eraser(1e-9)\n    ov.wait(2e-9)")
    # the first pass compiles the body it began with; later passes see the shortened body
    assert [round(x.width * 1e9) for x in k.instruction_list] == [1, 2, 1, 1]


def test_an_if_hook_that_clears_the_statement_lists():
    @KernelFunction.wrap()
    def walk_branchy():
        return None

    @walk_branchy.proxy_if
    def walk_branchy_if(kernel, node, *args):
        node.body.clear()
        node.orelse = None
        kernel.instruction_list.append(IRWait(1e-9))

    k = kernel_of("if ov.walk_branchy():\n    ov.wait(1e-9)\nov.wait(2e-9)")
    assert [round(x.width * 1e9) for x in k.instruction_list] == [1, 2]


def test_a_constant_changed_by_a_hook_is_evaluated_as_changed():
    @KernelFunction.wrap()
    def walk_width(w):
        return IRWait(w)

    @walk_width.proxy_pre
    def walk_width_pre(kernel, node):
        node.args[0] = ast.Constant(node.args[0].value * 2)

    k = kernel_of("i: ov.Var = 0\nfor i in range(3):\n    ov.walk_width(1e-9)")
    assert [round(x.width * 1e9) for x in k.instruction_list] == [2, 4, 8]


def test_a_raise_error_override_that_returns_still_refuses():
    class K(kmod.Kernel):
        def _raise_error(self, error_type, node, msg):
            return None

    with pytest.raises(kmod.KernelParseError):
        K.form_kernel(source_of("x.y: ov.Var = 1"))


def test_an_instruction_list_replaced_by_a_tuple():
    @KernelFunction.wrap()
    def walk_freeze():
        return None

    @walk_freeze.proxy_pre
    def walk_freeze_pre(kernel, node):
        kernel.instruction_list = ()

    with pytest.raises(AttributeError):
        kernel_of("ov.walk_freeze()\nov.wait(1e-9)")


def test_an_ir_subclass_whose_line_refuses_to_be_set():
    class Stubborn(IRWait):
        @property
        def line(self):
            return 0

        @line.setter
        def line(self, value):
            if value:
                raise Boom("line")

    @KernelFunction.wrap()
    def walk_stubborn():
        return Stubborn(1e-9)

    with pytest.raises(Boom):
        kernel_of("ov.walk_stubborn()")


@pytest.mark.parametrize("mutate", [
    lambda call: setattr(call, "func", ast.Name("wait", ast.Load())),
    lambda call: setattr(call, "keywords", None),
    lambda call: setattr(call.func, "attr", 3),
])
def test_calls_whose_nodes_were_changed_before_the_walk(mutate):
    k = kmod.Kernel(src=source_of("pass"))
    k.parse()
    stmt = ast.parse("ov.wait(1e-9)").body[0]
    mutate(stmt.value)
    try:
        k.visit(stmt)
    except (kmod.KernelParseError, TypeError, AttributeError):
        pass


def test_a_compare_node_with_empty_operator_lists():
    k = kmod.Kernel(src=source_of("r: ov.Reg = 0"))
    k.parse()
    node = ast.parse("r == 1").body[0]
    node.value.ops = []
    node.value.comparators = []
    with pytest.raises(kmod.KernelParseError):
        k.visit(node)


def test_a_node_class_that_lies_about_its_class():
    class Sneaky(ast.Constant):
        @property
        def __class__(self):
            return ast.Name

    k = kmod.Kernel(src=source_of("pass"))
    k.parse()
    assert k.visit(Sneaky(value=3)) is None  # dispatched by the class it claims: no handler for a bare name


def test_a_copy_reducer_registered_for_call_nodes_is_used():
    import copyreg
    seen = []

    def reduce_call(node):
        seen.append(node)
        return ast.Call, (node.func, node.args, node.keywords)

    copyreg.pickle(ast.Call, reduce_call)
    try:
        k = kernel_of("ov.wait(4e-9)")
    finally:
        del copyreg.dispatch_table[ast.Call]
    assert len(seen) == 1 and k.instruction_list[0].width == 4e-9 and k.instruction_list[0].line == 2


class IndexRaises:
    """A number whose conversions raise."""

    def __index__(self):
        raise Boom("index")

    def __int__(self):
        raise Boom("int")

    def __lt__(self, other):
        raise Boom("lt")


def test_a_loop_count_whose_conversion_raises_is_reported_at_the_statement():
    with pytest.raises(kmod.KernelParseError) as info:
        kernel_of("r: ov.Reg = 0\nfor r in ov.loop(n):\n    pass", params="n: ov.Var", args=(IndexRaises(),))
    assert "Function Parse Error, " in str(info.value) and isinstance(info.value.__cause__, Boom)


def test_a_branch_constant_whose_comparison_raises_is_kept_as_written():
    # The register branch takes the constant of the source text; no kernel value is compared.
    k = kernel_of("r: ov.Reg = 0\nif r == 3:\n    pass", params="x: ov.Var", args=(IndexRaises(),))
    assert k.instruction_list[1].result == 3


def test_a_symbol_key_whose_hash_raises_after_it_was_stored():
    class Key(str):
        calls = 0

        def __hash__(self):
            Key.calls += 1
            if Key.calls > 1:
                raise Boom("hash")
            return str.__hash__(self)

    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            Key.calls = 0
            self.var_symbol[Key("x")] = 4e-9

    # the tables are merged into the evaluation's names with their stored hashes: nothing is hashed again
    k = K.form_kernel(source_of("ov.wait(x)"))
    assert k.instruction_list[0].width == 4e-9
