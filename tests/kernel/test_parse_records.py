"""A text parsed before is made again from the record of its first parse: the tree is new and equal, object for
object as a parse makes it (new nodes, lists and values, the same shared ones), and the parser runs again wherever a
parse could be told from the copy (a watched or replaced parse, a patched node class, a text whose parse may warn)."""
from __future__ import annotations

import ast
import gc
import sys
import warnings

import pytest

from kernel_support import Kernel, kernel_module, source

TEMPLATE = """
    def recorded_{n}(x: ov.Var):
        w: ov.Var = 'a wave name'
        ov.wait({width})
        ov.wait(2.5e-6)
"""
_texts = iter(range(10**6))


def fresh_text(width="1e-6"):
    """A text no test compiled before (the records live for the process)."""
    return source(TEMPLATE.format(n=next(_texts), width=width))


def made(run):
    """(trees made from records during run(), run's result)."""
    before = kernel_module._trees_from_records()
    result = run()
    return kernel_module._trees_from_records() - before, result


def dump(tree):
    return ast.dump(tree, include_attributes=True)


def objects(tree):
    """Every node, list and field value of a tree, in walk order."""
    out = []
    for node in ast.walk(tree):
        out.append(node)
        for name in node._fields + node._attributes:
            value = getattr(node, name, None)
            out.append(value)
            if isinstance(value, list):
                out.extend(value)
    return out


def widths(k):
    return [ir.width for ir in k.instruction_list]


def test_a_text_compiled_again_is_made_from_its_record():
    """A text compiled once pays nothing for a record it would never use: its second parse records it."""
    text = fresh_text()
    first = Kernel.form_kernel(text, (1,))
    n, _ = made(lambda: Kernel.form_kernel(text, (1,)))
    assert n == 0
    n, second = made(lambda: Kernel.form_kernel(text, (1,)))
    assert n == 1
    assert dump(second.top_node) == dump(first.top_node) == dump(ast.parse(text))
    assert widths(second) == widths(first) == [1e-6, 2.5e-6]


@pytest.mark.parametrize("tail, recorded", [
    ("    x = [" + "0, " * 1_000 + "]\n", True),
    ("    x = [" + "0, " * 200_000 + "]\n", False),
    ("    # " + "x" * 200_000 + "\n", False),
], ids=["short", "many objects", "long text, few objects"])
def test_a_text_too_long_to_keep_is_parsed_each_time(tail, recorded):
    """Records are bounded in memory: a text whose record would hold a quarter of a million objects or more (a long
    generated kernel), or a text of more than 200,000 characters, is parsed on every compile, and a short one is
    still made from its record."""
    text = fresh_text() + tail
    Kernel(src=text)
    Kernel(src=text)
    n, k = made(lambda: Kernel(src=text))
    assert n == (1 if recorded else 0)
    assert dump(k.top_node) == dump(ast.parse(text))


def test_the_copy_shares_what_two_parses_share_and_nothing_else():
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    copy = Kernel(src=text, args=(1,)).top_node
    a, b = objects(ast.parse(text)), objects(ast.parse(text))
    c = objects(copy)
    assert len(c) == len(a)
    for x, y, z in zip(a, b, c):
        assert type(z) is type(x)
        assert (x is y) == (x is z), (type(x).__name__, x)
    assert type(copy.body[0].body[0].value.value) is str
    parsed = list(ast.walk(ast.parse(text)))
    for x, z in zip(parsed, ast.walk(copy)):
        assert list(z.__dict__) == list(x.__dict__)
        assert sys.getsizeof(z.__dict__) == sys.getsizeof(x.__dict__), type(x).__name__
        assert gc.is_tracked(z.__dict__) == gc.is_tracked(x.__dict__), type(x).__name__
        assert gc.is_tracked(z) == gc.is_tracked(x)


def test_a_changed_tree_does_not_change_the_record():
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    k = Kernel.form_kernel(text, (1,))
    k.top_node.body[0].body[1].value.args[0].value = 9e-6
    k.top_node.body[0].body.pop()
    n, again = made(lambda: Kernel.form_kernel(text, (1,)))
    assert n == 1 and widths(again) == [1e-6, 2.5e-6]


class Counter:
    def __init__(self, original):
        self.original, self.calls = original, 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return self.original(*args, **kwargs)


def replaced_parse(monkeypatch):
    counter = Counter(ast.parse)
    monkeypatch.setattr(ast, "parse", counter)
    return lambda: counter.calls == 2


def traced(monkeypatch):
    calls = []

    def tracer(frame, event, arg):
        if event == "call" and frame.f_code is ast.parse.__code__:
            calls.append(1)

    previous = sys.gettrace()
    sys.settrace(tracer)
    monkeypatch.setattr(sys.modules[__name__], "_restore", lambda: sys.settrace(previous), raising=False)
    return lambda: len(calls) == 2


def field_property(monkeypatch):
    stored = []

    def store(self, value):
        stored.append(value)
        self.__dict__["value"] = value

    monkeypatch.setattr(ast.Constant, "value", property(lambda self: self.__dict__["value"], store), raising=False)
    return lambda: 2.5e-6 in stored


def attribute_hook(monkeypatch):
    seen = []

    def setattr_hook(self, name, value):
        seen.append(name)
        object.__setattr__(self, name, value)

    monkeypatch.setattr(ast.Constant, "__setattr__", setattr_hook, raising=False)
    return lambda: "value" in seen


WATCHERS = {"replaced ast.parse": replaced_parse, "trace function": traced, "field property": field_property,
            "attribute hook on a node class": attribute_hook}


@pytest.mark.parametrize("watch", list(WATCHERS), ids=list(WATCHERS))
def test_a_watched_or_patched_parse_runs_the_parser(monkeypatch, watch):
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    try:
        seen = WATCHERS[watch](monkeypatch)
        n, k = made(lambda: Kernel(src=text, args=(1,)))
    finally:
        getattr(sys.modules[__name__], "_restore", lambda: None)()
        monkeypatch.setattr(sys.modules[__name__], "_restore", lambda: None, raising=False)
    assert n == 0
    monkeypatch.undo()
    assert dump(k.top_node) == dump(ast.parse(text))


@pytest.mark.parametrize("width, warns", [("1e-6", False), ("2_000e-9", False), ("0x10 * 1e-9", False),
                                          ("1e-6 if 1else 2e-6", True), ("len('\\d') * 1e-6", True)],
                         ids=["plain", "underscores", "hex", "number-run-into-keyword", "escape"])
def test_a_text_whose_parse_may_warn_is_never_made_from_a_record(width, warns):
    text = fresh_text(width)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        Kernel(src=text, args=(1,))
        Kernel(src=text, args=(1,))
        n, _ = made(lambda: Kernel(src=text, args=(1,)))
    assert len(caught) == (3 if warns else 0)
    if warns:
        assert n == 0
    if width in ("1e-6", "2_000e-9"):
        assert n == 1


def test_a_text_the_parser_refuses_is_refused_each_time():
    text = fresh_text().replace("a wave name", "\ud800")
    for _ in range(2):
        with pytest.raises(UnicodeEncodeError):
            Kernel(src=text, args=(1,))
    n, _ = made(lambda: pytest.raises(SyntaxError, Kernel, src=fresh_text("1e-6 +"), args=(1,)))
    assert n == 0


def test_an_audit_hook_sees_every_parse():
    import subprocess
    import textwrap
    code = textwrap.dedent("""
        import sys
        from velmora.orvix import kernel
        src = "def k(x: ov.Var):\\n    ov.wait(1e-6)\\n"
        kernel.Kernel.form_kernel(src, (1,))
        seen = []
        sys.addaudithook(lambda event, args: seen.append(event) if event == "compile" else None)
        kernel.Kernel.form_kernel(src, (1,))
        print(kernel._trees_from_records(), len(seen) >= 1)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == ["0", "True"]


def test_a_tree_made_from_a_record_is_handed_to_the_compile():
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    Kernel.form_kernel(text, (1,))
    handed = kernel_module._trees_handed()
    n, k = made(lambda: Kernel.form_kernel(text, (1,)))
    assert n == 1 and kernel_module._trees_handed() == handed + 1
    assert widths(k) == [1e-6, 2.5e-6]


def test_a_held_node_of_a_tree_made_from_a_record_makes_the_compile_parse_again():
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    Kernel.form_kernel(text, (1,))

    class Holding(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.held = self.top_node.body[0].body[1]

    handed = kernel_module._trees_handed()
    k = Holding.form_kernel(text, (1,))
    assert kernel_module._trees_handed() == handed
    assert k.top_node.body[0].body[1] is not k.held and widths(k) == [1e-6, 2.5e-6]


def changing_kernel(change):
    class Changing(Kernel):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            change(self.top_node)

    return Changing


def swap_two_statements(tree):
    body = tree.body[0].body
    body[1], body[2] = body[2], body[1]


def set_and_restore_a_field(tree):
    call = tree.body[0].body[1].value
    original = call.args
    call.args = []
    call.args = original


def swap_two_values(tree):
    a, b = tree.body[0].body[1].value.args[0], tree.body[0].body[2].value.args[0]
    a.value, b.value = b.value, a.value


@pytest.mark.parametrize("change, handed, expected", [
    (swap_two_statements, 0, [1e-6, 2.5e-6]),
    (set_and_restore_a_field, 1, [1e-6, 2.5e-6]),
    (swap_two_values, 0, [1e-6, 2.5e-6]),
], ids=["statements-swapped", "field-set-and-restored", "values-swapped"])
def test_the_compile_takes_the_tree_only_when_it_is_as_made(change, handed, expected):
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    before = kernel_module._trees_handed()
    k = changing_kernel(change).form_kernel(text, (1,))
    assert kernel_module._trees_handed() - before == handed
    assert widths(k) == expected


def test_the_fields_of_a_copy_read_and_change_as_a_parse_s():
    """A copied node's dict is filled in place: reads (also the interpreter's specialised ones), changes and
    deletions of its fields behave as on a parsed node's."""
    text = fresh_text()
    Kernel.form_kernel(text, (1,))
    copy = Kernel(src=text, args=(1,)).top_node
    call = copy.body[0].body[1].value

    def read(node):
        return node.func, node.args

    first = [read(call) for _ in range(200)][-1]
    assert ast.dump(first[0]) == ast.dump(ast.parse("ov.wait").body[0].value)
    marker = object()
    call.func = marker
    assert read(call)[0] is marker and call.__dict__["func"] is marker
    del call.args
    with pytest.raises(AttributeError):
        read(call)
    assert list(call.__dict__) == [k for k in ast.parse(text).body[0].body[1].value.__dict__ if k != "args"]
