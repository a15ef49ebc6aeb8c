"""The expression code kept per tree shape follows astor's printer: after a change of the printer the same
compile gives what a fresh process gives, and after the change is undone, what it gave before."""
import json
import subprocess
import sys
import textwrap

import astor
import astor.code_gen
import pytest

from walk_helpers import kernel_of

# Kernel bodies whose waits are printed back to text: an ov call of constants (its bare call's plan), an
# arithmetic declaration (the expression's code), the same call unrolled by a compile-time loop (the loop's memo).
BODIES = {
    "ov-call": "ov.wait(1e-07)",
    "declaration": "w: ov.Var = 1e-07 * 1\nov.wait(w)",
    "compile-time-loop": "i: ov.Var = 0\nfor i in range(3):\n    ov.wait(1e-07)",
}

# Changes of the printer, each printing the float 1e-07 as 2e-07; `undo()` puts the printer back.
PRINTER_CHANGES = {
    "to_source-replaced": """
        original = astor.to_source
        astor.to_source = lambda node, *a, **k: original(node, *a, **k).replace("1e-07", "2e-07")
        def undo():
            astor.to_source = original
    """,
    "SourceGenerator-replaced": """
        original = astor.code_gen.SourceGenerator
        class Doubling(original):
            def _handle_numeric_constant(self, value):
                return super()._handle_numeric_constant(value * 2 if isinstance(value, float) else value)
        astor.code_gen.SourceGenerator = Doubling
        def undo():
            astor.code_gen.SourceGenerator = original
    """,
    "method-patched": """
        generator = astor.code_gen.SourceGenerator
        original = generator.__dict__["_handle_numeric_constant"]
        def doubled(self, value):
            return original(self, value * 2 if isinstance(value, float) else value)
        generator._handle_numeric_constant = doubled
        def undo():
            generator._handle_numeric_constant = original
    """,
    "to_source-defaults-changed": """
        original = astor.to_source.__defaults__
        names = astor.to_source.__code__.co_varnames[1:1 + len(original)]
        values = dict(zip(names, original))
        pretty = values["pretty_source"]
        values["pretty_source"] = lambda result: pretty(result).replace("1e-07", "2e-07")
        astor.to_source.__defaults__ = tuple(values[n] for n in names)
        def undo():
            astor.to_source.__defaults__ = original
    """,
}

FRESH = """
import json, sys, textwrap
import astor, astor.code_gen
sys.path.insert(0, {tests!r})
from walk_helpers import kernel_of
exec(textwrap.dedent({change!r}), {{"astor": astor}})
print(json.dumps({{name: [x.width for x in kernel_of(body).instruction_list] for name, body in {bodies!r}.items()}}))
"""


def widths(body):
    return [x.width for x in kernel_of(body).instruction_list]


@pytest.fixture(scope="module")
def fresh_widths():
    """The waits' widths that a fresh process gives with the printer changed before its first compile."""
    import os
    tests = os.path.dirname(os.path.abspath(__file__))
    found = {}

    def of(change):
        if change not in found:
            script = FRESH.format(tests=tests, change=PRINTER_CHANGES[change], bodies=BODIES)
            out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
            found[change] = json.loads(out.stdout)
        return found[change]
    return of


@pytest.mark.parametrize("body", BODIES)
@pytest.mark.parametrize("change", PRINTER_CHANGES)
def test_a_changed_printer_gives_what_a_fresh_process_gives_and_its_undoing_what_was_given(change, body,
                                                                                         fresh_widths):
    before = widths(BODIES[body])
    assert before and all(w == 1e-07 for w in before)
    assert widths(BODIES[body]) == before  # kept now
    scope = {"astor": astor}
    exec(textwrap.dedent(PRINTER_CHANGES[change]), scope)
    try:
        changed = widths(BODIES[body])
        again = widths(BODIES[body])
    finally:
        scope["undo"]()
    assert changed == fresh_widths(change)[body] == [2e-07] * len(before)
    assert again == changed
    assert widths(BODIES[body]) == before


@pytest.mark.parametrize("how", ["keyword-defaults", "generator-no-class"])
def test_a_printer_that_cannot_be_told_apart_is_asked_at_every_evaluation(monkeypatch, how):
    original = astor.code_gen.SourceGenerator
    printed = []

    class Counting(original):
        def visit_Constant(self, node):
            printed.append(node.value)
            return super().visit_Constant(node)

    if how == "keyword-defaults":
        monkeypatch.setattr(astor.code_gen, "SourceGenerator", Counting)
        monkeypatch.setattr(astor.to_source, "__kwdefaults__", {"unused": None})
    else:
        monkeypatch.setattr(astor.code_gen, "SourceGenerator", lambda *args: Counting(*args))
    body = "i: ov.Var = 0\nfor i in range(3):\n    ov.wait(1e-07)"
    assert widths(body) == [1e-07] * 3
    assert printed == [3, 1e-07, 1e-07, 1e-07]  # the range call, then the wait of every pass
