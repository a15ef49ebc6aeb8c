"""`ov.name(...)` calls: what the evaluation of the pre-call step's bare call sees and calls, however often the same
call is evaluated (compile-time loops, repeated compiles of one source)."""
import ast

import pytest

from velmora.orvix import kernel as kmod
from velmora.orvix._functions import KernelFunction
from velmora.orvix._ir import IRWait
from walk_helpers import kernel_of, refusal, source_of

calls = []


@pytest.fixture(autouse=True)
def recorder():
    """`ov.ovcall_record(...)`: records the arguments it is handed and makes a wait; registered for one test."""
    def ovcall_record(*args):
        calls.append(args)
        return IRWait(4e-9)

    calls.clear()
    kmod.function()(ovcall_record)
    yield
    del KernelFunction.all_func["ovcall_record"]
    del kmod.__dict__["ovcall_record"]
    calls.clear()


@pytest.mark.parametrize("args_text", ["[1, 2]", "{'a': 1}", "{1}", "lambda: 0", "bytearray(2)"])
def test_every_evaluation_hands_a_fresh_object(args_text):
    kernel_of(f"""
        i: ov.Var = 0
        for i in range(3):
            ov.ovcall_record({args_text})
    """)
    assert len(calls) == 3
    assert len({id(a[0]) for a in calls}) == 3


@pytest.mark.parametrize("args_text, expected", [
    ("", ()),
    ("1, 2.5, 'a', None, True, b'x', 1j", (1, 2.5, "a", None, True, b"x", 1j)),
    ("-1, 2 ** 3, 'a' * 2, (1, 2)", (-1, 8, "aa", (1, 2))),
    ("1e-07, 1.024e-06", (1e-07, 1.024e-06)),
])
def test_constant_arguments_arrive_as_written(args_text, expected):
    kernel_of(f"""
        i: ov.Var = 0
        for i in range(2):
            ov.ovcall_record({args_text})
    """)
    assert calls == [expected, expected]
    assert all(type(a) is type(e) for a, e in zip(calls[0], expected))


def test_a_function_rebound_in_the_kernel_namespace_is_called_on_the_next_compile(monkeypatch):
    src = source_of("ov.wait(4e-9)\nov.wait(4e-9)")
    assert kmod.Kernel.form_kernel(src).instruction_list[0].width == 4e-9
    seen = []
    monkeypatch.setitem(kmod.__dict__, "wait", lambda *a: seen.append(a) or IRWait(8e-9))
    k = kmod.Kernel.form_kernel(src)
    assert seen == [(4e-9,), (4e-9,)] and [x.width for x in k.instruction_list] == [8e-9, 8e-9]


@pytest.mark.parametrize("table, message", [
    ("var_symbol", "Function Parse Error, 'int' object is not callable"),
    ("envelope_symbol", "Function Parse Error, 'int' object is not callable"),
    ("frame_symbol", "Function Parse Error, 'int' object is not callable"),
    ("register_symbol", "Function Parse Error, 'int' object is not callable"),
])
def test_a_table_entry_named_as_the_function_is_what_is_called(table, message):
    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            getattr(self, table)["wait"] = 7

    text = refusal("ov.wait(4e-9)", cls=K)
    assert message in text and "line 2" in text


def test_a_later_table_wins_over_an_earlier_one():
    made = []

    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            self.var_symbol["wait"] = lambda *a: made.append("var") or IRWait(4e-9)
            self.register_symbol["wait"] = lambda *a: made.append("register") or IRWait(8e-9)

    k = kernel_of("ov.wait(4e-9)\nov.wait(4e-9)", cls=K)
    assert made == ["register", "register"] and k.instruction_list[0].width == 8e-9


@pytest.mark.parametrize("name, fragment", [
    ("self", "k() takes 0 positional arguments but 1 was given"),  # the kernel, called
    ("node", "'Call' object is not callable"),
    ("locals_list", "'list' object is not callable"),
])
def test_a_function_named_as_an_evaluation_name_finds_that_name(name, fragment):
    text = refusal(f"ov.{name}(1)")
    assert "Function Parse Error" in text and fragment in text


@pytest.mark.parametrize("expression, width", [
    ("4e-9 if isinstance(node.func, ast.Name) else 8e-9", 4e-9),
    ("4e-9 if node.func.id == 'wait' else 8e-9", 4e-9),
])
def test_the_expression_sees_the_bare_call_as_node(expression, width):
    k = kernel_of(f"""
        i: ov.Var = 0
        for i in range(2):
            ov.wait({expression})
    """)
    assert [x.width for x in k.instruction_list] == [width, width]


def test_a_pre_call_hook_installed_after_a_compile_runs_on_the_next():
    src = source_of("ov.ovcall_record(1)\nov.ovcall_record(2)")
    kmod.Kernel.form_kernel(src)
    seen = []
    KernelFunction.get_func("ovcall_record").proxy_pre(lambda kernel, node: seen.append(type(node.func)))
    kmod.Kernel.form_kernel(src)
    assert seen == [ast.Name, ast.Name] and calls == [(1,), (2,)] * 2


@pytest.mark.parametrize("body, fragment, error", [
    ("ov.wait(1, 2, 3)", "Function Parse Error, ", TypeError),
    ("ov.ovcall_missing(1)", "Function Parse Error, name 'ovcall_missing' is not defined", NameError),
    ("ov.wait(1 / 0)", "Function Parse Error, division by zero", ZeroDivisionError),
])
def test_a_failed_call_is_reported_at_its_line_every_time(body, fragment, error):
    src = source_of(f"i: ov.Var = 0\nfor i in range(2):\n    {body}")
    for _ in range(2):
        with pytest.raises(kmod.KernelParseError) as info:
            kmod.Kernel.form_kernel(src)
        assert fragment in str(info.value) and "line 4" in str(info.value)
        assert isinstance(info.value.__cause__, error)


def test_a_registry_in_the_kernel_namespace_with_its_own_look_ups_is_asked(monkeypatch):
    asked = []

    class Registry(KernelFunction):
        @classmethod
        def has_func(cls, func_name):
            asked.append(("has", func_name))
            return KernelFunction.has_func(func_name)

        @classmethod
        def get_func(cls, func_name):
            asked.append(("get", func_name))
            return KernelFunction.get_func(func_name)

    monkeypatch.setitem(kmod.__dict__, "Registry", Registry)
    monkeypatch.setitem(kmod.__dict__, "KernelFunction", Registry)
    k = kernel_of("ov.wait(4e-9)")
    assert asked == [("has", "wait"), ("get", "wait")] and k.instruction_list[0].width == 4e-9


def test_an_entry_whose_pre_call_is_overridden_is_asked():
    seen = []

    class Entry(KernelFunction):
        def pre_call(self, *args):
            seen.append(type(args[1].func))

    def ovcall_entry(x):
        return IRWait(x)

    entry = Entry(ovcall_entry)
    KernelFunction.all_func["ovcall_entry"] = entry
    try:
        kmod.__dict__["ovcall_entry"] = entry
        k = kernel_of("ov.ovcall_entry(4e-9)\nov.ovcall_entry(4e-9)")
    finally:
        del KernelFunction.all_func["ovcall_entry"]
        del kmod.__dict__["ovcall_entry"]
    assert seen == [ast.Name, ast.Name] and len(k.instruction_list) == 2


@pytest.mark.parametrize("override, count", [("_kernel_eval", 10), ("_ov_func_precall", 9)])
def test_a_subclass_step_gives_what_the_own_walk_gives(override, count):
    steps = []

    def step(self, *args):
        steps.append(override)
        return getattr(kmod.Kernel, override)(self, *args)

    K = type("K", (kmod.Kernel,), {override: step})
    body = """
        i: ov.Var = 0
        for i in range(3):
            ov.wait_for_trigger()
            ov.wait((i + 1) * 4e-9)
            ov.capture(1.024e-6, 0, 1.024e-6)
    """
    own, sub = kernel_of(body), kernel_of(body, cls=K)
    assert len(steps) == count  # the declaration's value is evaluated too
    assert [str(x) for x in own.instruction_list] == [str(x) for x in sub.instruction_list]
    assert [x.line for x in own.instruction_list] == [x.line for x in sub.instruction_list]


@pytest.mark.parametrize("args_text, expected", [
    ("a", lambda k: (k.var_symbol["a"],)),
    ("a, 2, a", lambda k: (k.var_symbol["a"], 2, k.var_symbol["a"])),
    ("np", lambda k: (kmod.np,)),
    ("len", lambda k: (len,)),
    ("self", lambda k: (k,)),
    ("locals_list", lambda k: ([k.var_symbol, k.envelope_symbol, k.frame_symbol, k.register_symbol],)),
    ("ovcall_record", lambda k: (KernelFunction.get_func("ovcall_record"),)),
    ("e", lambda k: (k.envelope_symbol["e"],)),
])
def test_named_arguments_are_what_the_names_hold(args_text, expected):
    k = kernel_of(f"""
        a: ov.Var = [1]
        e: ov.Envelope = ov.ins_envelope(np.ones(8))
        i: ov.Var = 0
        for i in range(2):
            ov.ovcall_record({args_text})
    """)
    want = expected(k)
    assert len(calls) == 2
    for got in calls:
        assert len(got) == len(want) and all(g is w or g == w for g, w in zip(got, want))
        assert all(g is w for g, w in zip(got, want) if not isinstance(w, list))


def test_a_named_argument_sees_the_bare_call_as_node():
    kernel_of("ov.ovcall_record(node)\nov.ovcall_record(node)")
    assert [type(a[0].func) for a in calls] == [ast.Name, ast.Name]


def test_a_loop_variable_argument_is_read_on_every_pass():
    kernel_of("""
        i: ov.Var = 0
        for i in range(3):
            ov.ovcall_record(i, 'x')
    """)
    assert calls == [(0, "x"), (1, "x"), (2, "x")]


def test_a_named_argument_bound_nowhere_is_reported():
    text = refusal("ov.ovcall_record(1, ovcall_unbound)")
    assert "Function Parse Error, name 'ovcall_unbound' is not defined" in text and "line 2" in text


def test_a_named_argument_in_a_later_table_wins():
    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            self.var_symbol["x"] = "var"
            self.frame_symbol["x"] = "frame"

    kernel_of("ov.ovcall_record(x)\nov.ovcall_record(x)", cls=K)
    assert calls == [("frame",), ("frame",)]


class Meddler:
    """A table key hashing as `name` whose comparison empties the table it sits in (user code run in a look-up)."""

    def __init__(self, name, table):
        self.name, self.table = name, table

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.table.clear()
        return False


@pytest.mark.parametrize("name, body", [
    ("ovcall_record", "ov.ovcall_record(x, 2)"),  # the function's look-up meets the key
    ("x", "ov.ovcall_record(x, 2)"),              # a named argument's look-up meets the key
])
def test_a_table_emptied_by_a_look_up_keeps_every_value_read(name, body):
    class K(kmod.Kernel):
        def clear(self):
            super().clear()
            self.register_symbol["x"] = "held"
            self.frame_symbol[Meddler(name, self.frame_symbol)] = 0

    for _ in range(2):  # the second compile finds the call's plan kept
        kernel_of(body, cls=K)
    assert calls[-1] == ("held", 2)


def test_a_registry_table_that_is_no_dict_is_asked_through_its_own_protocol(monkeypatch):
    class Table(dict):
        asked = []

        def __contains__(self, key):
            Table.asked.append(key)
            return dict.__contains__(self, key)

    class Registry(KernelFunction):
        all_func = Table(KernelFunction.all_func)

    monkeypatch.setitem(kmod.__dict__, "KernelFunction", Registry)
    k = kernel_of("ov.wait(4e-9)")
    assert "wait" in Table.asked and k.instruction_list[0].width == 4e-9


def _bump_constant(call):
    call.args[0].value += 1


def _new_constant(call):
    call.args[0] = ast.Constant(value=call.args[0].value + 1)


def _append_argument(call):
    call.args.append(ast.Constant(value=5))


def _new_dict(call):
    call.__dict__ = dict(call.__dict__, args=[ast.Constant(value=call.args[0].value + 1)])


def _name_argument(call):
    call.args[0] = ast.Name(id="i", ctx=ast.Load())


def _text_constant(call):
    call.args[0].value = "x" + str(call.args[0].value)


def _list_replaced(call):
    call.args = [ast.Constant(value=7), ast.Constant(value=call.args[0].value)]


def _argument_removed(call):
    if call.args:
        del call.args[0]


def _nested_changed(call):
    call.args[0] = ast.Tuple(elts=[ast.Constant(value=len(calls))], ctx=ast.Load())


def _fields_reordered(call):
    call.args[0].__dict__ = dict(reversed(list(call.args[0].__dict__.items())), value=call.args[0].value + 1)
    call.__dict__ = dict(reversed(list(call.__dict__.items())))


def _renamed(call):
    call.func.attr = "ovcall_other"


@pytest.mark.parametrize("change, expected", [
    (_bump_constant, [(1,), (2,), (3,)]),
    (_new_constant, [(1,), (2,), (3,)]),
    (_append_argument, [(1,), (1, 5), (1, 5, 5)]),
    (_new_dict, [(1,), (2,), (3,)]),
    (_name_argument, [(1,), (1,), (2,)]),
    (_text_constant, [(1,), ("x1",), ("xx1",)]),
    (_list_replaced, [(1,), (7, 1), (7, 7)]),
    (_argument_removed, [(1,), (), ()]),
    (_nested_changed, [(1,), ((1,),), ((2,),)]),
    (_renamed, [(1,), ("other", 1), ("other", 1)]),
    (_fields_reordered, [(1,), (2,), (3,)]),
], ids=["constant-bumped", "constant-replaced", "argument-appended", "dict-replaced", "name-put-in", "text-put-in",
        "list-replaced", "argument-removed", "nested-changed", "function-renamed", "fields-reordered"])
def test_a_call_node_changed_between_passes_is_evaluated_as_it_is_now(change, expected):
    class Changing(kmod.Kernel):
        """Changes the call node after each pass of the loop body walks it."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) in ("ovcall_record", "ovcall_other"):
                change(node)
            return result

    def ovcall_other(*args):
        calls.append(("other",) + args)
        return IRWait(4e-9)

    kmod.function()(ovcall_other)
    try:
        _walk_changing(Changing)
    finally:
        del KernelFunction.all_func["ovcall_other"]
        del kmod.__dict__["ovcall_other"]
    assert calls == expected
    assert [type(a) for c in calls for a in c] == [type(a) for c in expected for a in c]


def _walk_changing(Changing):

    kernel_of("""
        i: ov.Var = 0
        for i in range(3):
            ov.ovcall_record(1)
    """, cls=Changing)


def test_nested_loops_find_each_call_as_it_is_now():
    class Changing(kmod.Kernel):
        """Bumps the inner call's constant after each of its passes."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) == "ovcall_record" and node.args:
                node.args[0].value += 1
            return result

    kernel_of("""
        i: ov.Var = 0
        j: ov.Var = 0
        for i in range(2):
            for j in range(2):
                ov.ovcall_record(1)
            ov.ovcall_record()
    """, cls=Changing)
    assert calls == [(1,), (2,), (), (3,), (4,), ()]


def test_a_call_class_patched_between_passes_is_read_as_it_is_now():
    keywords = property(lambda self: [ast.keyword(arg="a", value=ast.Constant(value=1))],
                        lambda self, value: self.__dict__.__setitem__("keywords", value))

    class Patching(kmod.Kernel):
        """Gives every call node keywords, through its class, after the first pass."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) == "ovcall_record":
                ast.Call.keywords = keywords
            return result

    try:
        text = refusal("""
            i: ov.Var = 0
            for i in range(3):
                ov.ovcall_record(1)
        """, cls=Patching)
    finally:
        if "keywords" in ast.Call.__dict__:
            del ast.Call.keywords
    assert "Function ov.ovcall_record could not have keywords" in text and "line 4" in text
    assert calls == [(1,)]


def _swap_function(entry, seen):
    entry._func = lambda *args: seen.append(("swapped",) + args) or IRWait(4e-9)


def _install_pre_hook(entry, seen):
    entry.proxy_pre(lambda kernel, node: seen.append(("pre", type(node.func).__name__)))


def _patch_registry_class(entry, seen):
    type(entry)._func = property(lambda self: lambda *args: seen.append(("property",) + args) or IRWait(4e-9))


@pytest.mark.parametrize("change, expected", [
    (_swap_function, [("swapped", 1), ("swapped", 1)]),
    (_install_pre_hook, [("pre", "Name"), ("pre", "Name")]),
    (_patch_registry_class, [("property", 1), ("property", 1)]),
], ids=["function-swapped", "pre-hook-installed", "registry-class-patched"])
def test_an_entry_changed_between_passes_is_read_as_it_is_now(change, expected):
    entry = KernelFunction.get_func("ovcall_record")
    seen = []

    class Changing(kmod.Kernel):
        """Changes the entry of the call after the loop's first pass."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) == "ovcall_record" and not seen and len(calls) == 1:
                change(entry, seen)
            return result

    try:
        kernel_of("""
            i: ov.Var = 0
            for i in range(3):
                ov.ovcall_record(1)
        """, cls=Changing)
    finally:
        if "_func" in type(entry).__dict__:
            del type(entry)._func
    assert calls[0] == (1,) and seen == expected


def test_a_finaliser_that_compiles_a_loop_while_the_memo_lets_go_of_its_node():
    compiled = []

    class Finaliser:
        def __del__(self):
            k = kernel_of("""
                j: ov.Var = 0
                for j in range(2):
                    ov.wait(4e-9)
            """)
            compiled.append(len(k.instruction_list))

    class Changing(kmod.Kernel):
        """Replaces the call's argument (a node carrying a finaliser) after every pass."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) == "ovcall_record":
                fresh = ast.Constant(value=node.args[0].value + 1)
                fresh.payload = Finaliser()
                node.args[0] = fresh
            return result

    kernel_of("""
        i: ov.Var = 0
        for i in range(4):
            ov.ovcall_record(1)
    """, cls=Changing)
    import gc
    gc.collect()
    assert calls == [(1,), (2,), (3,), (4,)] and compiled and set(compiled) == {2}


@pytest.mark.parametrize("table", ["envelope_symbol", "frame_symbol", "register_symbol", "namespace"])
def test_a_name_bound_between_passes_is_read_as_it_is_now(table, monkeypatch):
    class Binding(kmod.Kernel):
        """Binds `x` in a later table (or the kernel namespace: the function) after the loop's first pass."""

        def visit_Call(self, node):
            result = super().visit_Call(node)
            if getattr(node.func, "attr", None) == "ovcall_record" and len(calls) == 1:
                if table == "namespace":
                    monkeypatch.setitem(kmod.__dict__, "ovcall_record",
                                        lambda *args: calls.append(("rebound",) + args) or IRWait(4e-9))
                else:
                    getattr(self, table)["x"] = "later"
            return result

    kernel_of("""
        x: ov.Var = 1
        i: ov.Var = 0
        for i in range(3):
            ov.ovcall_record(x)
    """, cls=Binding)
    if table == "namespace":
        assert calls == [(1,), ("rebound", 1), ("rebound", 1)]
    else:
        assert calls == [(1,), ("later",), ("later",)]
