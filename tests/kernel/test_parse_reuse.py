"""One parse where nobody can tell: a kernel built and compiled at once (form_kernel, the decorator's call) takes
the syntax tree its construction parsed instead of parsing the same text again, and parses again wherever a caller
could tell the difference (the table below: each way of watching a parse takes the second parse)."""
from __future__ import annotations

import ast
import builtins
import subprocess
import sys
import textwrap
import weakref

import pytest

from kernel_support import Kernel, kernel_module, source

SRC = source("""
    def two_waits(x: ov.Var):
        ov.wait(1e-6)
        ov.wait(2e-6)
""")

OTHER = SRC.replace("1e-6", "3e-6")


def handed(run):
    """(compiles that took their construction's tree during run(), run's result)."""
    before = kernel_module._trees_handed()
    result = run()
    return kernel_module._trees_handed() - before, result


def widths(k):
    return [ir.width for ir in k.instruction_list]


@kernel_module.kernel
def decorated(x: ov.Var):  # noqa: F821
    ov.wait(1e-6)  # noqa: F821


def test_form_kernel_takes_the_constructions_tree():
    n, k = handed(lambda: Kernel.form_kernel(SRC, (1,)))
    assert n == 1
    assert widths(k) == [1e-6, 2e-6]
    assert ast.dump(k.top_node, include_attributes=True) == ast.dump(ast.parse(k.top_src), include_attributes=True)
    plain = Kernel(src=SRC, args=(1,))
    plain.parse()
    assert widths(plain) == widths(k)


def test_the_decorators_call_takes_the_constructions_tree():
    n, ir = handed(lambda: decorated(1))
    assert n == 1
    assert [i.width for i in ir] == [1e-6]


def test_a_kernel_built_and_parsed_by_the_caller_parses_twice():
    k = Kernel(src=SRC, args=(1,))
    first = k.top_node
    n, _ = handed(k.parse)
    assert n == 0 and k.top_node is not first


def test_a_second_compile_parses_again():
    k = Kernel.form_kernel(SRC, (1,))
    tree = k.top_node
    n, _ = handed(k.parse)
    assert n == 0 and k.top_node is not tree


# ---------------------------------------------------------------- ways of watching a parse --


class Counter:
    """Counts the calls of a replaced parse or compile on the kernel's text."""

    def __init__(self, original):
        self.original, self.texts = original, []

    def __call__(self, text, *args, **kwargs):
        if isinstance(text, str) and "two_waits" in text:
            self.texts.append(text)
        return self.original(text, *args, **kwargs)


def patch_ast_parse(monkeypatch):
    counter = Counter(ast.parse)
    monkeypatch.setattr(ast, "parse", counter)
    return lambda k: len(counter.texts) == 2


def patch_kernel_ast(monkeypatch):
    counter = Counter(ast.parse)
    fake = type(sys)("fake_ast")
    fake.parse = counter
    monkeypatch.setattr(kernel_module, "ast", fake)
    return lambda k: len(counter.texts) == 2


def patch_compile(monkeypatch):
    counter = Counter(builtins.compile)
    monkeypatch.setattr(builtins, "compile", counter)
    return lambda k: len(counter.texts) == 2


def shadow_compile_in_ast(monkeypatch):
    counter = Counter(builtins.compile)
    monkeypatch.setattr(ast, "compile", counter, raising=False)
    return lambda k: len(counter.texts) == 2


def change_parse_defaults(monkeypatch):
    monkeypatch.setattr(ast.parse, "__kwdefaults__", dict(ast.parse.__kwdefaults__))
    return lambda k: True


def tracing(monkeypatch, setter, getter):
    calls = []

    def tracer(frame, event, arg):
        if event == "call" and frame.f_code is ast.parse.__code__:
            calls.append(1)
        return None

    previous = getter()
    setter(tracer)
    monkeypatch.setattr(sys.modules[__name__], "_restore", lambda: setter(previous), raising=False)
    return lambda k: len(calls) == 2


def trace_function(monkeypatch):
    return tracing(monkeypatch, sys.settrace, sys.gettrace)


def profile_function(monkeypatch):
    return tracing(monkeypatch, sys.setprofile, sys.getprofile)


def monitoring_tool(monkeypatch):
    if not hasattr(sys, "monitoring"):
        pytest.skip("no sys.monitoring before Python 3.12")
    tool = next(i for i in range(6) if sys.monitoring.get_tool(i) is None)
    sys.monitoring.use_tool_id(tool, "parse watcher")
    monkeypatch.setattr(sys.modules[__name__], "_restore", lambda: sys.monitoring.free_tool_id(tool), raising=False)
    return lambda k: True


def subclass_holding(reach):
    """A kernel class whose constructor keeps an object it reaches in the new tree."""

    class Holding(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.held = reach(self.top_node)

    return Holding


def holds_the_tree(monkeypatch):
    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", subclass_holding(lambda t: t), raising=False)
    return lambda k: k.top_node is not k.held


def holds_a_node(monkeypatch):
    cls = subclass_holding(lambda t: t.body[0].body[1])
    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", cls, raising=False)
    return lambda k: k.top_node.body[0].body[1] is not k.held


def holds_a_value(monkeypatch):
    cls = subclass_holding(lambda t: t.body[0].body[1].value.args[0].value)
    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", cls, raising=False)
    return lambda k: k.top_node.body[0].body[1].value.args[0].value is not k.held


def weakly_references_a_node(monkeypatch):
    cls = subclass_holding(lambda t: weakref.ref(t.body[0].body[0]))
    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", cls, raising=False)
    return lambda k: k.held() is None


def subclass_changing(change):
    """A kernel class whose constructor changes the new tree and keeps nothing of it."""

    class Changing(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            change(self.top_node)

    return Changing


def changes_a_value(monkeypatch):
    def change(tree):
        tree.body[0].body[0].value.args[0].value = 5e-6

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", subclass_changing(change), raising=False)
    return lambda k: widths(k) == [1e-6, 2e-6]


def shrinks_a_body(monkeypatch):
    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", subclass_changing(lambda t: t.body[0].body.pop()),
                        raising=False)
    return lambda k: widths(k) == [1e-6, 2e-6]


def changes_a_nodes_class(monkeypatch):
    def change(tree):
        tree.body[0].body[1].__class__ = ast.Pass

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", subclass_changing(change), raising=False)
    return lambda k: widths(k) == [1e-6, 2e-6]


def adds_an_attribute(monkeypatch):
    def change(tree):
        tree.body[0].body[1].note = "seen"

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", subclass_changing(change), raising=False)
    return lambda k: not hasattr(k.top_node.body[0].body[1], "note")


def changes_the_text(monkeypatch):
    class NewText(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.top_src = OTHER

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", NewText, raising=False)
    return lambda k: widths(k) == [3e-6, 2e-6]


def equal_text_another_object(monkeypatch):
    class CopiedText(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.top_src = "".join(list(self.top_src))

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", CopiedText, raising=False)
    return lambda k: widths(k) == [1e-6, 2e-6]


def clear_reads_the_tree(monkeypatch):
    class Reading(Kernel):
        def clear(self):
            self.seen = self.top_node
            super().clear()

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", Reading, raising=False)
    return lambda k: k.top_node is not k.seen


def scope_made_by_clear(monkeypatch):
    class Scoping(Kernel):
        def clear(self):
            super().clear()
            self.scope = self.create_scope()

    monkeypatch.setattr(sys.modules[__name__], "_kernel_class", Scoping, raising=False)
    return lambda k: k.scope.top_node is not k.top_node


WATCHERS = [patch_ast_parse, patch_kernel_ast, patch_compile, shadow_compile_in_ast, change_parse_defaults,
            trace_function, profile_function, monitoring_tool, holds_the_tree, holds_a_node, holds_a_value,
            weakly_references_a_node, changes_a_value, shrinks_a_body, changes_a_nodes_class, adds_an_attribute,
            changes_the_text, equal_text_another_object, clear_reads_the_tree, scope_made_by_clear]


@pytest.mark.parametrize("watch", WATCHERS, ids=[w.__name__ for w in WATCHERS])
def test_a_parse_anyone_could_tell_apart_is_run_again(monkeypatch, watch):
    module = sys.modules[__name__]
    monkeypatch.setattr(module, "_kernel_class", Kernel, raising=False)
    monkeypatch.setattr(module, "_restore", lambda: None, raising=False)
    told = watch(monkeypatch)
    try:
        n, k = handed(lambda: module._kernel_class.form_kernel(SRC, (1,)))
    finally:
        module._restore()
    assert n == 0
    assert told(k)
    assert ast.dump(k.top_node) == ast.dump(ast.parse(k.top_src))


def test_an_audit_hook_sees_both_parses():
    # An audit hook cannot be removed: this one is installed in a process of its own.
    script = textwrap.dedent(f"""
        import sys
        from velmora.orvix import kernel as kmod
        SRC = {SRC!r}
        events = []
        sys.addaudithook(lambda event, args: events.append(args[0]) if event == "compile" and args[0] in (SRC, SRC.encode())
                         else None)
        k = kmod.Kernel.form_kernel(SRC, (1,))
        print(len(events), kmod._trees_handed(), [i.width for i in k.instruction_list])
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout.split()
    assert out[:2] == ["2", "0"]


def test_nested_compiles_each_keep_their_own_tree():
    inner_src = SRC.replace("two_waits", "inner")

    class Nesting(Kernel):
        def __init__(self, *args, **kwargs):
            self.inner = Kernel.form_kernel(inner_src, (1,))
            super().__init__(*args, **kwargs)

    n, k = handed(lambda: Nesting.form_kernel(SRC, (1,)))
    assert n == 2
    assert k.name == "two_waits" and k.inner.name == "inner"
    assert widths(k) == widths(k.inner) == [1e-6, 2e-6]


def test_a_failed_compile_keeps_the_tree_it_walked():
    bad = SRC.replace("ov.wait(2e-6)", "ov.no_such_function()")
    with pytest.raises(Exception):
        Kernel.form_kernel(bad, (1,))
    # nothing is left behind for the next kernel
    n, k = handed(lambda: Kernel.form_kernel(SRC, (1,)))
    assert n == 1 and widths(k) == [1e-6, 2e-6]
