"""Hostile input to the kernel object, its entry points, scopes and error reports: user code run inside
look-ups and conversions, overridden operations, mappings that raise, lists that change while read. Every case
ends in a result or a clear exception, and a failed construction sets nothing."""
import ast

import pytest

kmod = pytest.importorskip("velmora.orvix.kernel")
Kernel = kmod.Kernel
KernelParseError = kmod.KernelParseError


class Boom(Exception):
    pass


class NameRaises:
    """A function whose __name__ is a property that raises."""

    src = "def f():\n    pass\n"

    @property
    def __name__(self):
        raise Boom("no name")


def test_function_whose_name_raises_builds_nothing():
    k = Kernel.__new__(Kernel)
    with pytest.raises(Boom):
        Kernel.__init__(k, NameRaises(), src=NameRaises.src)
    assert vars(k) == {}


@pytest.mark.parametrize("src", [b"def f():\n    pass\n", 12, ["def f(): pass"]])
def test_source_that_is_not_text(src):
    with pytest.raises(TypeError):
        Kernel(src=src)


class Text(str):
    """A str subclass whose methods lie; the dedent and the parse read the characters themselves."""

    def replace(self, *a):
        raise Boom("replace")

    def __len__(self):
        raise Boom("len")

    def __getitem__(self, i):
        raise Boom("getitem")


def test_source_that_is_a_str_subclass():
    k = Kernel(src=Text("  def f():\n      pass\n"))
    assert type(k.top_src) is str and k.top_src == "def f():\n    pass\n"
    k.parse()
    assert k.name == "f"


class Mapping:
    def __init__(self, fail_on):
        self.fail_on = fail_on

    def __contains__(self, key):
        if self.fail_on == "contains":
            raise Boom("contains")
        return True

    def __getitem__(self, key):
        raise Boom("getitem")


class Declaring(Kernel):
    def _get_annotation_type(self, node):
        return "int"

    def _set_variable_symbol(self, _type, ins, node, sym):
        self.var_symbol[sym] = ins


@pytest.mark.parametrize("fail_on", ["contains", "getitem"])
def test_keyword_mapping_that_raises(fail_on):
    k = Declaring(kwargs=Mapping(fail_on), src="def f(a: int, b: int):\n    pass\n")
    with pytest.raises(Boom, match=fail_on):
        k.parse()
    assert k.var_symbol == {}   # the failure came at the first parameter bound (the last one written)


class ShrinkingArgs(list):
    def __iter__(self):
        it = iter(self[:])
        self.clear()
        return it


def test_call_arguments_that_change_while_read():
    k = Declaring(args=ShrinkingArgs([1, 2]), src="def f(a: int, b: int):\n    pass\n")
    k.parse()
    assert k.var_symbol == {"b": 2, "a": 1}


class RaisingArgs:
    def __bool__(self):
        return True

    def __iter__(self):
        raise Boom("iter")


def test_call_arguments_whose_iteration_raises():
    k = Declaring(args=RaisingArgs(), src="def f(a: int):\n    pass\n")
    with pytest.raises(Boom):
        k.parse()


class GrowingBody(Kernel):
    """Its visit appends to the body being walked."""

    def visit_Expr(self, node):
        body = self.top_node.body[0].body
        body.append(ast.Expr(ast.Constant(1)))
        self.var_symbol["n"] = self.var_symbol.get("n", 0) + 1


def test_body_that_grows_while_walked():
    k = GrowingBody(src="def f():\n    1\n    2\n")
    k.parse()
    assert k.var_symbol["n"] == 2


class OverriddenVisit(Kernel):
    def visit(self, node):
        raise Boom("visit")


class OverriddenClear(Kernel):
    def clear(self):
        self.cleared = True   # does not reset anything


def test_overridden_visit_and_clear_take_part():
    with pytest.raises(Boom):
        OverriddenVisit(src="def f():\n    pass\n").parse()
    k = OverriddenClear(src="def f():\n    pass\n")
    k.var_symbol["kept"] = 1
    k.parse()
    assert k.cleared and k.var_symbol == {"kept": 1}


def test_scopes_whose_parents_form_a_cycle_fail_cleanly():
    k = Kernel(src="def f():\n    pass\n")
    a = k.create_scope()
    b = a.create_scope()
    a.parent = b
    with pytest.raises(RecursionError):
        b.frame_idx
    with pytest.raises(RecursionError):
        a.register_idx = 3


class LineRaises:
    @property
    def line(self):
        raise Boom("line")


class Finding(list):
    """A finding whose reads empty the list of findings it is in."""

    def __getitem__(self, i):
        self.outer.clear()
        return list.__getitem__(self, i)


def test_findings_list_emptied_while_read():
    class E(Exception):
        pass

    k = Kernel(src="def f():\n    x: ov.Var = 1\n")
    k.parse()
    outer = []
    item = Finding(["m", None, type("IR", (), {"line": 2})(), None, E, "0x1"])
    item.outer = outer
    outer.append(item)
    outer.append(item)
    with pytest.raises(E, match='line 2, "x: ov.Var = 1"'):
        k.with_error(outer)


def test_instruction_whose_line_raises():
    k = Kernel(src="def f():\n    x = 1\n")
    with pytest.raises(Boom):
        k.with_error([["m", None, LineRaises(), None, Exception, "0x1"]])


class Positions:
    """A node whose position attributes run user code."""

    def __init__(self, boom_on=None):
        self.boom_on = boom_on

    def __getattr__(self, name):
        if name == self.boom_on:
            raise Boom(name)
        if name in ("lineno", "end_lineno"):
            return 1
        if name in ("col_offset", "end_col_offset"):
            return Index(0 if name == "col_offset" else 3)
        raise AttributeError(name)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_node_positions_read_through_user_code():
    k = Kernel(src="def f():\n    pass\n")
    assert k._get_line_source(Positions()) == "def"
    with pytest.raises(Boom):
        k._get_line_source(Positions("end_col_offset"))
    with pytest.raises(KernelParseError, match='line 1, "def":'):
        k._raise_error(KernelParseError, Positions(), "m")


def test_class_attribute_changed_behind_the_metaclass():
    class K(Kernel):
        pass

    K.clear = lambda self: setattr(self, "instruction_list", ["from override"])
    assert K(src="def f():\n    pass\n").parse() == ["from override"]
    del K.clear
    assert K(src="def f():\n    pass\n").parse() == []


def test_simulator_class_that_raises(monkeypatch):
    class Bad:
        def __init__(self, kernel):
            raise Boom("sim")

    k = kmod.SimulationKernel(src="def f():\n    pass\n")
    k.Simulator = Bad
    with pytest.raises(Boom):
        k.parse()
    with pytest.raises(Boom):
        k.simulator


def test_source_lines_changed_in_place_in_the_line_cache(tmp_path, monkeypatch):
    import importlib
    import inspect
    import linecache
    import sys
    path = tmp_path / "kernel_lines_mod.py"
    path.write_text("def k():\n    return 1\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    mod = importlib.import_module("kernel_lines_mod")
    try:
        assert Kernel(mod.k).top_src == "def k():\n    return 1\n"
        lines = linecache.getlines(str(path))
        lines[1] = "    return 99\n"
        assert inspect.getsource(mod.k) == "def k():\n    return 99\n"
        assert Kernel(mod.k).top_src == "def k():\n    return 99\n"
    finally:
        sys.modules.pop("kernel_lines_mod", None)
        linecache.checkcache()


class BodyRaises(ast.stmt):
    """A statement whose nested body runs user code that raises."""

    lineno = 5

    @property
    def body(self):
        raise Boom("body")


class LineEmpties:
    """A line whose comparison empties the statement list being searched."""

    def __init__(self, statements):
        self.statements = statements

    def __eq__(self, other):
        self.statements.clear()
        return other == 3


def nested_kernel():
    k = Kernel(src="def f():\n    x: ov.Var = 1\n    for x in range(2):\n        ov.wait(1e-6)\n")
    k.parse()
    return k


def test_a_nested_body_that_raises_while_a_finding_looks_for_its_statement():
    k = nested_kernel()
    k.top_node.body[0].body.append(BodyRaises())
    with pytest.raises(Boom):
        k.with_error([["m", None, type("IR", (), {"line": 9})(), None, Exception, "0x1"]])


def test_a_line_that_empties_the_body_while_it_is_searched():
    k = nested_kernel()
    loop = k.top_node.body[0].body[1]
    statement = k.node_line(type("IR", (), {"line": LineEmpties(loop.body)})())
    assert statement is loop and loop.body == []  # the search went on over the statements as they were


class NotedLineRaises:
    line = 0

    @property
    def _kernel_line(self):
        raise Boom("noted line")


def test_a_noted_line_that_raises():
    with pytest.raises(Boom):
        nested_kernel().node_line(NotedLineRaises())
