"""break, continue and a return that statements would run after: refused at their own line, before the body is
compiled, with what to write instead; a return that nothing follows compiles to nothing."""
import pytest

from velmora.orvix._ir import IRWait
from walk_helpers import kernel_of, refusal

# (kernel body, line of the refused statement, its source text, a fragment of the message)
REFUSED = [
    ("i: ov.Var = 0\nfor i in range(3):\n    ov.wait(1e-9)\n    break",
     5, "break", "loop over fewer values"),
    ("i: ov.Var = 0\nfor i in range(3):\n    continue",
     4, "continue", "loop over only the values you want"),
    ("r: ov.Reg = 0\nfor r in ov.loop(3):\n    ov.wait(1e-9)\n    break",
     5, "break", "give ov.loop the number of passes you want"),
    ("r: ov.Reg = 0\nfor r in ov.loop(3):\n    continue",
     4, "continue", "put the statements to skip in an if arm"),
    ("while True:\n    ov.wait(1e-9)\n    break",
     4, "break", "write for r in ov.loop(n):"),
    ("while True:\n    if ov.ever_triggered():\n        break\n    else:\n        ov.wait(1e-9)",
     4, "break", "write for r in ov.loop(n):"),
    ("r: ov.Reg = 0\nwhile True:\n    if r == 1:\n        continue\n    ov.wait(1e-9)",
     5, "continue", "put the statements to skip in an if arm"),
    ("r: ov.Reg = 0\nfor r in ov.loop(2):\n    if len('x'):\n        break",
     5, "break", "give ov.loop the number of passes you want"),
    ("ov.wait(1e-9)\nbreak",
     3, "break", "stands outside any loop"),
    ("ov.wait(1e-9)\nreturn\nov.wait(2e-9)",
     3, "return", "the statements after it would still be compiled"),
    ("r: ov.Reg = 0\nif r == 1:\n    return\nov.wait(1e-9)",
     4, "return", "the statements after it would still be compiled"),
    ("r: ov.Reg = 0\nif r == 1:\n    ov.wait(1e-9)\nelse:\n    return 1\nov.wait(1e-9)",
     6, "return 1", "the statements after it would still be compiled"),
    ("i: ov.Var = 0\nfor i in range(2):\n    ov.wait(1e-9)\n    return",
     5, "return", "inside a loop the loop's further passes"),
    ("while True:\n    ov.wait(1e-9)\n    return",
     4, "return", "inside a loop the loop's further passes"),
    ("try:\n    return\nfinally:\n    ov.wait(1e-9)",
     3, "return", "the statements after it would still be compiled"),
    # the first in the written order is the one reported, before anything is compiled
    ("ov.wait(1e-9)\nreturn\nwhile True:\n    break",
     3, "return", "the statements after it"),
]


@pytest.mark.parametrize("body, line, text, fragment", REFUSED, ids=[f"case{i}" for i in range(len(REFUSED))])
def test_refused_at_its_own_line_with_what_to_write(body, line, text, fragment):
    report = refusal(body)
    header, message = report.split(":\n", 1)
    assert header == f'in kernel k, line {line}, "{text}"'
    assert fragment in message


# (kernel body, waits written in it, in ns: each is compiled)
ACCEPTED = [
    ("ov.wait(1e-9)\nreturn", [1]),
    ("ov.wait(1e-9)\nreturn 5", [1]),
    ("r: ov.Reg = 0\nif r == 1:\n    ov.wait(1e-9)\n    return\nelse:\n    ov.wait(2e-9)", [1, 2]),
]


@pytest.mark.parametrize("body, widths", ACCEPTED, ids=[f"case{i}" for i in range(len(ACCEPTED))])
def test_a_return_that_nothing_follows_compiles_to_nothing(body, widths):
    k = kernel_of(body)
    compiled = [round(x.width / 1e-9) for x in k.instruction_list if isinstance(x, IRWait)]
    assert set(widths) <= set(compiled)


def test_nothing_is_compiled_before_the_refusal():
    from velmora.orvix import kernel as kmod
    from walk_helpers import source_of

    k = kmod.Kernel(lambda: None)
    k.top_src = source_of("ov.wait(1e-9)\nwhile True:\n    ov.wait(1e-9)\n    break")
    import ast
    k.top_node = ast.parse(k.top_src)
    with pytest.raises(kmod.KernelParseError, match='line 5, "break"'):
        k.visit(k.top_node)
    assert list(k.instruction_list) == []


class Shrinking(list):
    """A statement list that empties itself once it has been iterated."""

    def __iter__(self):
        items = list(list.__iter__(self))
        self.clear()
        return iter(items)


def test_a_hostile_statement_list_is_read_once():
    import ast

    from velmora.orvix import kernel as kmod
    from walk_helpers import source_of

    k = kmod.Kernel(lambda: None)
    k.top_src = source_of("ov.wait(1e-9)\nbreak")
    k.top_node = ast.parse(k.top_src)
    definition = k.top_node.body[0]
    definition.body = Shrinking(definition.body)
    with pytest.raises(kmod.KernelParseError, match='line 3, "break"'):
        k.visit(k.top_node)


def test_the_look_over_the_body_keeps_no_reference_to_the_names_it_reads():
    """The look for flow statements reads each compound statement's blocks by name; a compile of many of them leaves
    the reference counts of those names as it found them (they used to grow by one per statement read)."""
    import gc
    import sys
    body = "r: ov.Reg = 0\n" + "if r == 1:\n    ov.wait(1e-9)\nelse:\n    ov.wait(2e-9)\n" * 200
    names = [sys.intern(n) for n in ("body", "orelse", "handlers", "finalbody", "cases")]
    kernel_of(body)
    gc.collect()  # a kernel and its instructions refer to each other: its tree (whose dicts hold the names) goes here
    before = [sys.getrefcount(n) for n in names]
    kernel_of(body)
    gc.collect()
    # caches of the process (parse records, the walk's kept look-ups) may take or drop a few references meanwhile;
    # a leak takes one per statement read, 200 here
    assert [sys.getrefcount(n) - b < 50 for n, b in zip(names, before)] == [True] * len(names)


def _hooked(node, brk):
    """A copy of the statement `node` whose class answers `body` ([brk]) through __getattr__."""
    import ast

    class Hooked(ast.Expr):
        def __getattr__(self, name):
            if name == "body":
                return [brk]
            raise AttributeError(name)

    hooked = Hooked(value=node.value)
    ast.copy_location(hooked, node)
    return hooked


# how a plain statement comes to hold a block: each is found as getattr finds it
HELD_BLOCKS = ["instance dict", "class attribute", "property", "getattr hook"]


@pytest.mark.parametrize("how", HELD_BLOCKS)
def test_a_block_a_plain_statement_holds_is_checked_as_getattr_finds_it(monkeypatch, how):
    import ast

    from velmora.orvix import kernel as kmod
    from walk_helpers import source_of

    k = kmod.Kernel(lambda: None)
    k.top_src = source_of("ov.wait(1e-9)\nbreak")
    k.top_node = ast.parse(k.top_src)
    definition = k.top_node.body[0]
    first, brk = definition.body
    definition.body = [first]
    if how == "instance dict":
        first.body = [brk]
    elif how == "class attribute":
        monkeypatch.setattr(ast.Expr, "body", [brk], raising=False)
    elif how == "property":
        monkeypatch.setattr(ast.Expr, "body", property(lambda self: [brk]), raising=False)
    else:
        definition.body = [_hooked(first, brk)]
    with pytest.raises(kmod.KernelParseError, match='line 3, "break"'):
        k.visit(k.top_node)
