"""The kernel module's methods bind a call as a `def` with the parameter list
their signature shows does (same TypeError, same message), a user subclass's
inherited methods too. The constructors and the walk's methods are functions
written in Python: bound to an object they refuse a call as a method written
in Python refuses it (its `self` counted)."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown, python_refusal
from velmora.orvix import kernel as kmod
from velmora.orvix.kernel import Kernel, OrvixKernel, ScopeKernel, SimulateMixin, SimulationKernel

CALLS = WRONG_CALLS + [
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((), {"node": 1}),
    ((1,), {"node": 1}),
    ((1, 2), {"node": 3}),
    ((), {"error_type": 1, "node": 2}),
    ((), {"error_type": 1, "msg": 2}),
    ((), {"func_str": "x", "kwargs": None}),
    (("x",), {"func_str": "x"}),
    ((), {"args": 1, "func": 2, "src": 3, "extra": 4}),
    ((1, 2, 3, 4, 5), {}),
    ((), {"_kernel": 1, "other": 2}),
    ((), {"source": "x", "text": "y"}),
]


def plain(cls):
    return cls()


def scope(cls):
    return cls(Kernel())


# Methods that are C functions: bound as the signature shows.
C_METHODS = [(cls, plain, name) for cls, names in [
    (Kernel, ["_get_line_source", "_raise_error", "with_error", "node_line", "visit_arg", "visit_Return",
              "visit_FunctionDef", "visit_arguments", "visit_Module", "wrap", "form_kernel", "_remove_tabs",
              "clear", "parse", "show", "__repr__", "create_scope"]),
    (SimulationKernel, ["wrap", "form_kernel", "_raise_error", "clear", "parse", "_simulator"]),
] for name in names] + [(ScopeKernel, scope, "from_kernel"), (ScopeKernel, scope, "_get_line_source")]

# The walk's methods and the constructors: functions written in Python.
WALK = ["_kernel_eval", "_is_repeat_symbol", "_ov_func_precall", "_ov_func_on_if", "_ov_func_on_for",
        "_get_annotation_type", "_get_value_type", "_get_compare_type", "_set_variable_symbol", "_set_judge_symbol",
        "_handle_eq", "_handle_gt", "_handle_lt", "_handle_in", "_handle_noteq", "_handle_gte", "_handle_lte",
        "visit_Subscript", "visit_Assign", "visit_AugAssign", "visit_AnnAssign", "visit_Call", "visit_BinOp",
        "visit_Constant", "visit_Expr", "visit_Compare", "visit_If", "_judgment_jump", "_is_compile_loop_var",
        "_is_compile_loop_func", "visit_For", "visit_While"]
PY_METHODS = [(Kernel, plain, name) for name in WALK + ["__init__"]] + [
    (SimulationKernel, plain, "__init__"), (SimulateMixin, plain, "__init__"), (ScopeKernel, scope, "__init__"),
]


@pytest.mark.parametrize("cls, make, name", C_METHODS, ids=[f"{c.__name__}.{n}" for c, _, n in C_METHODS])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(cls, make, name, args, kwargs):
    for owner in (cls, type("UserKernel", (cls,), {})):
        assert_refuses_as_shown(getattr(make(owner), name), args, kwargs)


@pytest.mark.parametrize("args, kwargs", CALLS)
@pytest.mark.parametrize("function", [kmod.kernel, kmod.form_kernel], ids=["kernel", "form_kernel"])
def test_the_entry_points_refuse_a_call_as_their_signature_does(function, args, kwargs):
    assert_refuses_as_shown(function, args, kwargs)


@pytest.mark.parametrize("cls, make, name", PY_METHODS, ids=[f"{c.__name__}.{n}" for c, _, n in PY_METHODS])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_python_method_refuses_a_call_as_a_method_written_in_python(cls, make, name, args, kwargs):
    for owner in (cls, type("UserKernel", (cls,), {})):
        method = getattr(make(owner), name)
        function = getattr(cls, name)
        assert method.__func__ is function
        expected = python_refusal(function, (method.__self__,) + args, kwargs)
        if expected is None:
            continue
        with pytest.raises(TypeError) as caught:
            method(*args, **kwargs)
        assert str(caught.value) == expected


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_the_metaclass_constructor_refuses_a_call_as_a_method_written_in_python(args, kwargs):
    function = OrvixKernel.__init__
    expected = python_refusal(function, (Kernel,) + args, kwargs)
    if expected is not None:
        with pytest.raises(TypeError) as caught:
            function(Kernel, *args, **kwargs)
        assert str(caught.value) == expected


@pytest.mark.parametrize("name", ["_get_line_source", "visit_arg", "visit_Module", "node_line"])
def test_a_loud_keyword_name_binds_by_its_text(name):
    method = getattr(Kernel(), name)
    with pytest.raises(TypeError) as caught:
        method(**{LoudName("no_such_parameter"): 1})
    assert "unexpected keyword argument 'no_such_parameter'" in str(caught.value)


def test_keyword_arguments_reach_the_methods_by_name():
    k = Kernel.form_kernel(func_str="def f():\n    pass\n", kwargs={"a": 1}, args=())
    assert (k.name, k.func_args, k.func_kwargs) == ("f", (), {"a": 1})
    assert Kernel._remove_tabs(source="  a\n  b") == "a\nb"
    assert k._get_line_source(node=k.top_node.body[0]).startswith("def f")
    assert k.visit_arg(node=None) is None
    scope = ScopeKernel.from_kernel(_kernel=k)
    assert scope.parent is k and scope.var_symbol is k.var_symbol


@pytest.mark.parametrize("call, error", [
    (lambda: Kernel.__init__(object()), AttributeError),
    (lambda: SimulationKernel.__init__(object()), AttributeError),
    (lambda: ScopeKernel.__init__(object(), Kernel()), TypeError),
    (lambda: OrvixKernel.__init__(5, "K", (), {}), TypeError),
    (lambda: Kernel.visit_If(object(), None), AttributeError),
    (lambda: Kernel._set_variable_symbol(object(), "Var", 1, None, "x"), AttributeError),
])
def test_a_python_method_given_a_foreign_self_fails_cleanly(call, error):
    with pytest.raises(error):
        call()
