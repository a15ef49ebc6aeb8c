"""The kernel object: construction, state, compile lifecycle, dedent and its class."""
import ast
import copy
import inspect
import pickle

import pytest

from kernel_support import BindingKernel, Kernel, SimulationKernel, kernel_module, source

SIMPLE = "    def simple():\n        pass\n"


def test_kernel_from_text_alone_is_dedented_and_named_program():
    k = Kernel(src=SIMPLE)
    assert k.top_src == "def simple():\n    pass\n"
    assert k.name == "program"
    assert repr(k) == "<Kernel:program>"
    assert isinstance(k.top_node, ast.Module)
    assert k.parse() is k.instruction_list
    assert k.name == "simple"
    assert repr(k) == "<Kernel:simple>"


@pytest.mark.parametrize("class_name", ["MyKernel", "lab.Kernel"])
def test_repr_names_the_class_by_its_whole_name(class_name):
    cls = type("MyKernel", (Kernel,), {})
    cls.__name__ = class_name
    assert repr(cls(src=SIMPLE)) == f"<{class_name}:program>"


def test_kernel_without_function_or_text():
    k = Kernel()
    assert k.name == "" and repr(k) == "<Kernel:>"
    assert k.top_src is None
    assert isinstance(k.top_node, ast.Constant) and k.top_node.value is None
    with pytest.raises(TypeError):
        k.parse()


def decorated_twice(x):
    return x


@decorated_twice
def from_file(a: int = 1):
    pass


def test_kernel_from_function_reads_its_source_with_decorators():
    k = Kernel(from_file)
    assert k.top_src.startswith("@decorated_twice\ndef from_file(")
    assert k.name == "from_file"
    assert k.top_node.body[0].decorator_list[0].lineno == 1 and k.top_node.body[0].lineno == 2


def test_text_given_with_a_function_wins_and_the_function_names_it():
    k = Kernel(from_file, src="def other():\n    pass\n")
    assert k.top_src == "def other():\n    pass\n"
    assert k.name == "from_file"
    k.parse()
    assert k.name == "other"


def test_constructor_arguments_are_stored_unchecked_by_position_and_keyword():
    marker = object()
    k = Kernel(None, marker, "kw", SIMPLE)
    assert k.func_args is marker and k.func_kwargs == "kw"
    k = Kernel(args=[1], kwargs={"a": 2}, src=SIMPLE)
    assert k.func_args == [1] and k.func_kwargs == {"a": 2}


def test_state_after_construction_in_order():
    k = Kernel(src=SIMPLE)
    assert list(vars(k)) == [
        "name", "parent", "func_args", "func_kwargs", "top_src", "top_node", "var_symbol", "frame_symbol",
        "frame_idx", "envelope_symbol", "register_symbol", "register_idx", "instruction_list", "instr_target_map",
        "compile_params", "pass_params"]
    assert k.parent is k
    assert (k.var_symbol, k.frame_symbol, k.envelope_symbol, k.register_symbol) == ({}, {}, {}, {})
    assert k.frame_idx == 0 and k.register_idx == 0
    assert k.instruction_list == [] and k.instr_target_map == {}


def test_compile_params_of_a_new_kernel():
    k = Kernel()
    params = k.compile_params
    assert list(params.items()) == [("trig_align_time", 11), ("ddr_play_bwidth", 2), ("da_srate", 8e9),
                                    ("ad_srate", 8e9), ("base_clock", 3.2e-8), ("target_chnl_type", "da")]
    assert [type(v) for v in params.values()] == [int, int, float, float, float, str]
    other = Kernel()
    assert other.compile_params is not params and other.pass_params is not k.pass_params
    assert other.pass_params["rules"] is not k.pass_params["rules"]


def test_pass_params_name_the_module_classes():
    m = kernel_module
    p = Kernel().pass_params
    assert list(p) == ["rules", "checkers", "optimizers", "translate"]
    assert p["rules"] == [m.EnvelopeRule, m.PreConfigRule, m.KernelRule, m.WitiRule, m.WtgAlign, m.BranchRule,
                          m.PlayDDRRule, m.TimingRule, m.ReTagRule, m.TrigWitiRule, m.HalfPreTimingRule,
                          m.AddJumpRule, m.AutoStopRule]
    assert p["checkers"] == [m.OverlapChecker, m.EnvelopeChecker, m.FmsiChecker, m.PlyChecker, m.DrstChecker,
                             m.CapiChecker, m.IRNumberChecker, m.TwoCapiChecker, m.EmptyWtgChecker]
    assert p["optimizers"] == [m.JumpImmOptimizer, m.PlyiAmpOptimizer, m.PlayDDROptimizer]
    assert p["translate"] is m.NormalTranslator


def test_pass_classes_are_looked_up_when_the_kernel_is_built(monkeypatch):
    class MyTranslator:
        pass

    monkeypatch.setattr(kernel_module, "NormalTranslator", MyTranslator)
    assert Kernel().pass_params["translate"] is MyTranslator


@pytest.mark.parametrize("name, where", [("EnvelopeRule", ("rules", 0)), ("EmptyWtgChecker", ("checkers", 8)),
                                         ("PlayDDROptimizer", ("optimizers", 2)), ("NormalTranslator", ("translate",))],
                         ids=["first-rule", "last-checker", "last-optimizer", "translator"])
def test_each_kernel_and_scope_sees_the_pass_class_bound_at_its_making(monkeypatch, name, where):
    def found(k):
        v = k.pass_params[where[0]]
        return v if len(where) == 1 else v[where[1]]

    original = getattr(kernel_module, name)
    before = Kernel()
    assert found(before) is original
    replacement = type(name, (), {})
    monkeypatch.setattr(kernel_module, name, replacement)
    assert found(Kernel()) is replacement and found(Kernel().create_scope()) is replacement
    assert found(before) is original
    monkeypatch.setattr(kernel_module, name, original)
    assert found(Kernel()) is original


def test_an_unbound_pass_class_name_refuses_every_new_kernel(monkeypatch):
    Kernel()
    monkeypatch.delattr(kernel_module, "WtgAlign")
    for _ in range(2):
        with pytest.raises(NameError, match="WtgAlign"):
            Kernel()
    monkeypatch.undo()
    assert Kernel().pass_params["rules"][4] is kernel_module.WtgAlign


def test_clear_replaces_the_tables_and_leaves_the_rest():
    k = Kernel(src=SIMPLE)
    old = [k.var_symbol, k.frame_symbol, k.envelope_symbol, k.register_symbol, k.instruction_list]
    for table in old[:4]:
        table["x"] = 1
    old[4].append("ir")
    k.frame_idx, k.register_idx = 3, 4
    keep = [k.instr_target_map, k.compile_params, k.pass_params, k.top_node, k.top_src]
    assert k.clear() is None
    assert [k.var_symbol, k.frame_symbol, k.envelope_symbol, k.register_symbol, k.instruction_list] == \
        [{}, {}, {}, {}, []]
    assert k.frame_idx == 0 and k.register_idx == 0
    assert [t["x"] for t in old[:4]] == [1, 1, 1, 1] and old[4] == ["ir"]
    assert [k.instr_target_map, k.compile_params, k.pass_params, k.top_node, k.top_src] == keep


def test_each_call_compiles_into_a_new_list_and_stores_the_arguments():
    k = BindingKernel(src="def f(a: int, b: int = 5):\n    pass\n")
    first = k(1)
    first.append("kept")
    assert k.func_args == (1,) and k.func_kwargs == {}
    second = k(2, b=3)
    assert second is not first and first == ["kept"]
    assert k.func_args == (2,) and k.func_kwargs == {"b": 3}
    assert k.bound() == {"a": 2, "b": 3}


def test_parse_reparses_the_text_each_time():
    k = Kernel(src=SIMPLE)
    tree = k.top_node
    k.parse()
    assert k.top_node is not tree
    k.top_src = "def renamed():\n    pass\n"
    k.parse()
    assert k.name == "renamed"


def test_show_does_nothing():
    assert Kernel().show() is None


@pytest.mark.parametrize("text, expected", [
    ("    a\n    b\n", "a\nb\n"),
    ("\ta\n\tb\n", "\ta\n\tb\n"),                  # a tab is never a blank
    ("    a\n  b\n      c\n", "a\n  b\n  c\n"),     # fewer blanks keep theirs, more keep the surplus
    ("      ", ""),                                   # blanks only
    ("a\n    b\n", "a\n    b\n"),                   # no leading blank: unchanged
    ("  a\n\n  b", "a\n\nb"),                         # empty lines untouched
    ("  a\n    b\n", "a\n  b\n"),
    ("  \u00e9\n  \u4e2d\n", "\u00e9\n\u4e2d\n"),
    ("", ""),
])
def test_remove_tabs(text, expected):
    assert Kernel._remove_tabs(text) == expected
    assert Kernel()._remove_tabs(text) == expected


def test_remove_tabs_keeps_lone_surrogates():
    assert Kernel._remove_tabs("  a\ud800\n  b") == "a\ud800\nb"


@pytest.mark.parametrize("bad", [b"  def f(): pass", None, 3])
def test_remove_tabs_refuses_non_text(bad):
    with pytest.raises(TypeError, match="Argument 'source' has incorrect type"):
        Kernel._remove_tabs(bad)


def test_metaclass_and_class_attributes(kmod):
    assert type(Kernel) is kmod.OrvixKernel
    assert kmod.OrvixKernel.__bases__ == (type,)
    assert Kernel.__bases__ == (ast.NodeVisitor,)
    assert Kernel.max_frame == 16
    assert Kernel.DefaultError is kmod.KernelParseError

    class Sub(Kernel):
        pass

    assert type(Sub) is kmod.OrvixKernel


def test_methods_are_defined_in_order():
    names = [n for n in vars(Kernel) if not n.startswith("__") or n in ("__init__", "__call__", "__repr__")]
    mine = ["__init__", "Simulator", "simulator", "clear", "parse", "show", "__call__", "__repr__", "_remove_tabs",
            "_get_line_source", "_raise_error", "visit_arg", "visit_Return", "visit_FunctionDef",
            "visit_arguments", "visit_Module", "with_error", "node_line", "wrap", "form_kernel", "create_scope"]
    assert [n for n in names if n in mine] == mine
    assert names[:2] == ["max_frame", "DefaultError"]


def test_signatures_and_names():
    assert str(inspect.signature(Kernel)) == "(func=None, args=None, kwargs=None, src=None)"
    assert str(inspect.signature(SimulationKernel)) == "(func=None, args=None, kwargs=None, src=None)"
    assert str(inspect.signature(Kernel.form_kernel)) == "(func_str, args=None, kwargs=None)"
    assert str(inspect.signature(Kernel._remove_tabs)) == "(source)"
    assert str(inspect.signature(Kernel.with_error)) == "(self, /, error)"
    assert Kernel.parse.__qualname__ == "Kernel.parse"
    assert Kernel.__init__.__qualname__ == "Kernel.__init__"
    assert Kernel.__module__ == "velmora.orvix.kernel"
    for name in ["clear", "parse", "with_error", "node_line", "_raise_error", "create_scope", "wrap"]:
        assert getattr(Kernel, name).__doc__.strip()


def test_help_renders():
    import pydoc
    text = pydoc.plain(pydoc.render_doc(Kernel))
    assert "form_kernel" in text and "with_error" in text


class OrderKernel(Kernel):
    """Overrides its named operations to see that they are called through the object."""

    def __init__(self, *a, **kw):
        self.log = []
        super().__init__(*a, **kw)

    def clear(self):
        self.log.append("clear")
        super().clear()

    def visit(self, node):
        self.log.append(type(node).__name__)
        return super().visit(node)

    @staticmethod
    def _remove_tabs(source):
        return source.replace("    ", "", 1)


def test_internal_calls_go_through_the_object():
    k = OrderKernel(src="    def f():\n    return 1\n")
    assert k.top_src == "def f():\n    return 1\n"
    k()
    assert k.log[:3] == ["clear", "Module", "FunctionDef"]
    assert "Return" in k.log


def test_copy_deepcopy_and_pickle_of_a_kernel():
    k = Kernel(src=SIMPLE)
    c = copy.copy(k)
    assert c.var_symbol is k.var_symbol and type(c) is Kernel
    d = copy.deepcopy(k)
    assert d.var_symbol is not k.var_symbol and d.top_src == k.top_src
    assert d.parent is d
    p = pickle.loads(pickle.dumps(k))
    assert type(p) is Kernel and p.top_src == k.top_src and p.parse() == []


def nested_holder():
    def inner(x: int):
        # a comment inside
        return x

    return inner


class Holder:
    def method(self):
        pass


@pytest.mark.parametrize("func", [from_file, nested_holder(), Holder.method, Holder().method])
def test_function_source_is_what_inspect_gives(func):
    expected = Kernel._remove_tabs(inspect.getsource(func))
    assert Kernel(func).top_src == expected
    assert Kernel(func).top_src == expected   # the second retrieval gives the same


def test_function_source_follows_a_changed_file(tmp_path, monkeypatch):
    import importlib
    import os
    import sys
    path = tmp_path / "kernel_src_mod.py"
    path.write_text("def k():\n    return 1\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    mod = importlib.import_module("kernel_src_mod")
    try:
        assert Kernel(mod.k).top_src == "def k():\n    return 1\n"
        path.write_text("def k():\n    return 2\n\n\nx = 1\n")
        st = os.stat(path)
        os.utime(path, (st.st_atime + 5, st.st_mtime + 5))
        assert Kernel(mod.k).top_src == inspect.getsource(mod.k) == "def k():\n    return 2\n"
    finally:
        sys.modules.pop("kernel_src_mod", None)


def test_replaced_source_retrieval_is_used(monkeypatch):
    monkeypatch.setattr(inspect, "getsource", lambda f: "def replaced():\n    pass\n")
    assert Kernel(from_file).top_src == "def replaced():\n    pass\n"
