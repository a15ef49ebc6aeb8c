"""Calls, evaluation through the printed source text, and expression statements."""
import ast

import numpy as np
import pytest

from velmora.orvix import kernel as kmod
from velmora.orvix._functions import KernelFunction
from velmora.orvix._ir import IRPlayImm, IRProt, IRPth, IRWait
from walk_helpers import kernel_of, kinds, refusal, source_of


def test_ov_and_orvix_calls_compile_alike_and_carry_line_and_kernel():
    k = kernel_of("""
        ov.wait(4e-9)
        orvix.wait(8e-9)
        ov.IRWait(12e-9)
    """)
    assert kinds(k.instruction_list) == ["IRWait"] * 3
    assert [x.width for x in k.instruction_list] == [4e-9, 8e-9, 12e-9]
    assert [x.line for x in k.instruction_list] == [2, 3, 4]
    assert all(x.kernel is k for x in k.instruction_list)


def test_symbols_are_offered_by_call_form():
    k = kernel_of("""
        w: ov.Var = 4e-9
        r: ov.Reg = 0
        n: ov.Int = 7
        a: ov.Var = np.full(2, w)
        ov.wait(w * (r + n))
    """)
    assert k.instruction_list[-1].width == pytest.approx(28e-9)
    assert list(k.var_symbol["a"]) == [4e-9, 4e-9]


@pytest.mark.parametrize("body, message", [
    ("w: ov.Var = 1\nwait(w)", "Function Parse Error, name 'w' is not defined"),
    ("r: ov.Reg = 0\na: ov.Var = np.full(2, r)", "Function Parse Error, name 'r' is not defined"),
    ("ov.wait(ov.wait(1))", "Function Parse Error, name 'ov' is not defined"),
    ("ov.wait(4e-9), ov.wait(8e-9)", "Function Parse Error, name 'ov' is not defined"),
    ("ov.wait(4e-9) if 1 else ov.wait(8e-9)", "Function Parse Error, name 'ov' is not defined"),
    ("ov.no_such_function(1)", "Function Parse Error, name 'no_such_function' is not defined"),
    ("ov.wait(width=1)", "Function ov.wait could not have keywords"),
    ("ov.wait(**{'width': 1})", "Function ov.wait could not have keywords"),
    ("x: ov.Var = [1]\nx.append(2)", "Unallowed function call"),
    ("ov.a.wait(1)", "Unallowed function call"),
    ("f()()", "Unallowed function call"),
    ("'abc'.upper()", "Unallowed function call"),
])
def test_refused_calls(body, message):
    assert refusal(body).endswith(":\n" + message)


def test_a_statement_holding_calls_in_a_display_keeps_what_they_give():
    # evaluated as written: each call made once and its instructions kept, none made and dropped
    k = kernel_of("""
        IRWait(4e-9), IRWait(8e-9)
        IRWait(12e-9) if 1 else IRWait(16e-9)
        r: ov.Reg = 0
        r
    """)
    assert kinds(k.instruction_list) == ["IRWait", "IRWait", "IRWait", "IRMov"]
    assert [x.width for x in k.instruction_list[:3]] == [4e-9, 8e-9, 12e-9]


def test_parse_error_keeps_the_interpreter_error_as_cause():
    with pytest.raises(kmod.KernelParseError) as info:
        kernel_of("ov.wait(1, 2, 3)")
    assert "Function Parse Error, " in str(info.value)
    assert isinstance(info.value.__cause__, TypeError)


def test_a_symbol_shadows_a_kernel_function():
    k = kernel_of("""
        wait: ov.Var = 1
        ov.IRWait(wait * 4e-9)
    """)
    assert k.instruction_list[0].width == 4e-9


def test_expression_statements_add_instructions_only():
    k = kernel_of("""
        '''a docstring'''
        r: ov.Reg = 0
        ov.capture_count()
        3
        r
        ov.set_judge(1j, 5)
        ov.wait(4e-9)
    """)
    assert kinds(k.instruction_list) == ["IRMov", "IRProt", "IRPth", "IRWait"]
    prot, pth = k.instruction_list[1:3]
    # items of a tuple get no line or kernel from the call
    assert prot.line == 0 and prot.kernel is None and isinstance(pth, IRPth)


def test_a_tuple_of_mixed_values_adds_its_instructions():
    @KernelFunction.wrap()
    def walk_mixed_pair():
        return (IRWait(4e-9), None, 3, IRWait(8e-9))
    k = kernel_of("ov.walk_mixed_pair()")
    assert [x.width for x in k.instruction_list] == [4e-9, 8e-9]


def test_evaluation_sees_the_kernel_module_namespace_and_self():
    k = kernel_of("""
        a: ov.Var = len(self.var_symbol)
        b: ov.Var = np.float64(2.5)
        c: ov.Var = np.sum(locals_list[0]['b'] * 2)
    """)
    assert k.var_symbol["a"] == 0 and k.var_symbol["b"] == 2.5 and k.var_symbol["c"] == 5.0


def test_an_unrolled_loop_evaluates_each_pass_with_its_value():
    # The same node is evaluated many times; each pass sees its own loop value.
    k = kernel_of("""
        i: ov.Var = 0
        for i in range(40):
            ov.wait((i + 1) * 4e-9)
    """)
    assert [round(x.width / 4e-9) for x in k.instruction_list] == list(range(1, 41))


def test_a_node_changed_between_compiles_is_printed_again():
    k = kmod.Kernel(src=source_of("ov.wait(4e-9)"))
    k.parse()
    first = k.instruction_list[0].width
    # Change the constant of the tree that the next evaluation sees: visit a changed copy of the statement.
    tree = ast.parse(source_of("ov.wait(4e-9)"))
    stmt = tree.body[0].body[0]
    k.visit(stmt)
    stmt.value.args[0].value = 8e-9
    k.visit(stmt)
    stmt.value.args[0].value = -0.0
    k.visit(stmt)
    assert [x.width for x in k.instruction_list] == [first, 4e-9, 8e-9, -0.0]
    assert str(k.instruction_list[-1].width) == "-0.0"


def test_frame_hook_numbers_frames_through_the_pre_call():
    k = kernel_of("""
        f: ov.Frame = ov.init_frame(1e6, 0)
        g: ov.Frame = ov.init_frame(2e6, 0)
    """)
    assert [f.idx for f in k.instruction_list] == [0, 1] and k.frame_idx == 2


def test_a_user_function_registered_with_function_is_callable():
    @kmod.function()
    def walk_double_wait(w):
        return (IRWait(w), IRWait(2 * w))
    k = kernel_of("ov.walk_double_wait(4e-9)")
    assert [x.width for x in k.instruction_list] == [4e-9, 8e-9]


def test_play_of_a_declared_envelope():
    k = kernel_of("""
        e: ov.Envelope = ov.ins_envelope(np.ones(16))
        ov.play_wave(e, 0.5)
    """)
    play = k.instruction_list[1]
    assert isinstance(play, IRPlayImm) and play.line == 3


def test_a_printer_replaced_in_the_kernel_namespace_prints_every_evaluation(monkeypatch):
    import types

    import astor
    printed = []

    def to_source(node):
        printed.append(node)
        return astor.to_source(node)

    monkeypatch.setattr(kmod, "astor", types.SimpleNamespace(to_source=to_source))
    k = kernel_of("i: ov.Var = 0\nfor i in range(3):\n    ov.wait((i + 1) * 1e-9)")
    assert len(printed) == 4  # the range call and three passes of the wait
    assert [round(x.width * 1e9) for x in k.instruction_list] == [1, 2, 3]


@pytest.mark.parametrize("how", ["module-getattr", "module-subclass"])
def test_a_printer_module_answering_through_its_own_look_up_prints_every_evaluation(monkeypatch, how):
    import types

    import astor
    printed = []

    def to_source(node):
        printed.append(node)
        return astor.to_source(node)

    if how == "module-getattr":
        printer = types.ModuleType("printer")
        printer.__getattr__ = lambda name: to_source if name == "to_source" else astor.__dict__[name]
    else:
        printing = to_source

        class Printer(types.ModuleType):
            to_source = property(lambda self: printing)  # a data descriptor: wins over the module's dict

        printer = Printer("printer")
        printer.__dict__["to_source"] = astor.to_source
    monkeypatch.setattr(kmod, "astor", printer)
    k = kernel_of("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(4e-9)")
    assert len(printed) == 3  # the range call and the wait
    assert [x.width for x in k.instruction_list] == [4e-9, 4e-9]


def _noting_subclass(noted, monkeypatch):
    class Noting(IRWait):
        @property
        def line(self):
            return self.__dict__["line"]

        @line.setter
        def line(self, value):
            noted.append(("line", value))
            self.__dict__["line"] = value
    return Noting


def _noting_patched(noted, monkeypatch):
    def put(self, value):
        noted.append(("line", value))
        self.__dict__["line"] = value
    monkeypatch.setattr(IRWait, "line", property(lambda self: self.__dict__["line"], put), raising=False)
    return IRWait


@pytest.mark.parametrize("make", [_noting_subclass, _noting_patched], ids=["subclass", "class-patched"])
def test_a_line_property_of_the_instruction_takes_the_statements_line(monkeypatch, make):
    noted = []
    cls = make(noted, monkeypatch)

    def ovcall_noting():
        return cls(4e-9)

    kmod.function()(ovcall_noting)
    try:
        k = kernel_of("ov.wait(4e-9)\nov.ovcall_noting()")
    finally:
        del KernelFunction.all_func["ovcall_noting"]
        del kmod.__dict__["ovcall_noting"]
    assert k.instruction_list[1].line == 3 and ("line", 3) in noted
