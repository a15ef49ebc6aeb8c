"""Function definition and parameter binding: which value each parameter gets, in which order."""
import pytest

from kernel_support import BindingKernel, KernelParseError, source


def bind(src, *args, **kwargs):
    k = BindingKernel(src=source(src))
    k(*args, **kwargs)
    return k


def test_positional_keyword_and_default_values():
    k = bind('''
        def f(a: int, b: int, c: int = 7, d: int = 8):
            pass
    ''', 1, d=4)
    assert k.bound() == {"a": 1, "b": None, "c": 7, "d": 4}


def test_parameters_are_declared_from_the_last_to_the_first():
    k = bind('''
        def f(first: int, second: float, *, third: list = 0):
            pass
    ''')
    assert [(t, sym) for t, _v, _n, sym in k.declared] == [("list", "third"), ("float", "second"),
                                                          ("int", "first")]
    assert [n.arg for _t, _v, n, _s in k.declared] == ["third", "second", "first"]


@pytest.mark.parametrize("args, kwargs, expected", [
    ((None,), {"a": 5}, 5),      # None passed is not passed: the keyword value
    ((None,), {}, 9),            # then the default
    ((0,), {"a": 5}, 0),         # a falsy value other than None is kept
    ((3,), {"a": 5}, 3),         # positional wins over keyword
    ((), {"zzz": 1}, 9),         # keywords naming no parameter are never read
])
def test_value_resolution(args, kwargs, expected):
    k = bind("def f(a: int = 9):\n    pass\n", *args, **kwargs)
    assert k.bound() == {"a": expected}


def test_missing_argument_without_default_is_none():
    assert bind("def f(a: int):\n    pass\n").bound() == {"a": None}


def test_kernel_without_keyword_mapping_uses_the_defaults():
    k = BindingKernel.form_kernel("def f(a: int = 4, b: int = 5):\n    pass\n")
    assert k.func_kwargs is None
    assert k.bound() == {"a": 4, "b": 5}
    k = BindingKernel(src="def f(a: int = 4):\n    pass\n")
    k.parse()
    assert k.bound() == {"a": 4}


def test_keyword_only_parameter_takes_the_next_positional_value():
    k = bind("def f(a: int, *, b: int = 2):\n    pass\n", 1, 3)
    assert k.bound() == {"a": 1, "b": 3}


def test_positional_only_and_collecting_parameters():
    k = bind("def f(a: int, /, b: int, *rest, c: int = 6, **more):\n    pass\n", 1, 2)
    assert k.bound() == {"a": 1, "b": 2, "c": 6}


def test_default_expression_kinds():
    k = bind("def f(a: int = -1, b: int = [1], c: int = 2, d: int = (1, -2)):\n    pass\n")
    assert k.bound() == {"a": -1, "b": [1], "c": 2, "d": (1, -2)}


def test_too_many_positional_arguments_are_refused_at_the_definition():
    with pytest.raises(KernelParseError) as info:
        bind("def f(a: int):\n    pass\n", 1, 2)
    assert str(info.value) == ('in kernel f, line 1, "def f(a: int):\n    pass":\n'
                               'f() takes 1 positional argument but 2 were given')
    with pytest.raises(KernelParseError, match="takes 0 positional arguments but 1 was given"):
        bind("def g():\n    pass\n", 1)


def test_unannotated_parameter_is_reported_first_from_the_end():
    with pytest.raises(KernelParseError) as info:
        bind("def f(a: int, b, c):\n    pass\n")
    assert 'line 1, "c":' in str(info.value)


def test_first_statement_only_and_a_return_that_statements_follow_is_refused_before_the_body():
    # (the walk used to go on after the return, compiling y = 2; it is refused now)
    class Seen(BindingKernel):
        def visit_Assign(self, node):
            self.var_symbol.setdefault("seen", []).append(node.targets[0].id)

    k = Seen(src="def f():\n    x = 1\n    return x\n    y = 2\nz = 3\n")
    with pytest.raises(KernelParseError, match='line 3, "return x"'):
        k.parse()
    assert "seen" not in k.var_symbol
    k = Seen(src="x = 1\ndef f():\n    y = 2\n")
    k.parse()
    assert k.var_symbol["seen"] == ["x"] and k.name == "program"


def test_empty_module_fails_at_its_first_statement():
    with pytest.raises(IndexError):
        BindingKernel(src="# nothing\n").parse()


def test_nested_definition_renames_and_binds_again():
    k = bind('''
        def outer(a: int):
            def inner(b: float = 2.5):
                pass
    ''', 1)
    assert k.name == "inner"
    assert [(sym, v) for _t, v, _n, sym in k.declared] == [("a", 1), ("b", 1)]


def test_return_value_is_not_walked():
    class Calls(BindingKernel):
        def visit_Call(self, node):
            raise AssertionError("walked")

    k = Calls(src="def f():\n    return g()\n")
    k.parse()


@pytest.mark.parametrize("func_kwargs", [{}, None])
def test_parse_uses_the_stored_arguments(func_kwargs):
    k = BindingKernel(args=[3], kwargs=func_kwargs, src="def f(a: int, b: int = 1):\n    pass\n")
    k.parse()
    assert k.bound() == {"a": 3, "b": 1}
