"""What an IR class shows of itself comes from its record in the instruction table: its name, its
docstring (which, for a class that prints a machine instruction, quotes that text starting with a
mnemonic of the record) and its constructor signature, alike for a user's subclass."""
import inspect
import re

import pytest

from velmora.orvix import _ir

TABLE = _ir._instruction_table()
PRINTING = [(name, mnemonics) for name, _place, _family, mnemonics, _rows in TABLE if mnemonics]
QUOTED = re.compile(r'"([^"]*)"')


def _quoted_words(doc):
    return [text.split()[0] for text in QUOTED.findall(doc) if text.strip()]


@pytest.mark.parametrize("name, mnemonics", PRINTING, ids=[n for n, _ in PRINTING])
def test_an_instruction_docstring_quotes_its_text_with_a_mnemonic_of_its_record(name, mnemonics):
    doc = getattr(_ir, name).__doc__
    words = _quoted_words(doc)
    assert words, f"{name}: the docstring quotes no text: {doc!r}"
    for word in words:
        assert word in mnemonics, f"{name}: the docstring quotes {word!r}, the record lists {mnemonics}"


@pytest.mark.parametrize(
    "doc, words",
    [
        ('Timed delay of width seconds: "witi <cycles>".', ["witi"]),
        ('Hardware loop: "lopi ..." ("lopid", "lopit", "lopiq").', ["lopi", "lopid", "lopit", "lopiq"]),
        ('Jump label: no machine word, text " ".', []),
        ("Start of the counters of the listed channels.", []),
    ],
)
def test_quoted_words_are_read_as_the_docstring_test_reads_them(doc, words):
    assert _quoted_words(doc) == words


def test_the_whole_text_of_an_instruction_without_operands_is_its_mnemonic():
    bare = {name: mnemonics for name, mnemonics in PRINTING if len(mnemonics) == 1}
    for cls in (_ir.IRNop, _ir.IRStop, _ir.IRWaitDDR, _ir.IRFrameRst, _ir.IRWaitTrig):
        assert str(cls()) == bare[cls.__name__][0]


@pytest.mark.parametrize("name", [name for name, *_ in TABLE])
def test_class_name_docstring_and_signature_line_agree(name):
    cls = getattr(_ir, name)
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__doc__ and cls.__doc__.strip() == cls.__doc__ and "\n" not in cls.__doc__
    shown = cls.__text_signature__
    assert shown.startswith("(") and shown.endswith(")")
    # the class's own signature and a plain subclass's are the same
    sub = type("User" + name, (cls,), {})
    assert str(inspect.signature(sub)) == str(inspect.signature(cls))


class _Value:
    """An operand no constructor looks at before it has taken all its parameters."""


def _positional(cls):
    kinds = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
    return [p.name for p in inspect.signature(cls).parameters.values() if p.kind in kinds]


CONSTRUCTED = [(name, i, p) for name, *_ in TABLE for i, p in enumerate(_positional(getattr(_ir, name)))]


@pytest.mark.parametrize("name, i, param", CONSTRUCTED, ids=[f"{n}.{p}" for n, _, p in CONSTRUCTED])
def test_the_constructor_takes_the_parameters_of_the_record_in_their_order(name, i, param):
    # the i-th argument by position and the record's i-th name by keyword are one parameter
    cls = getattr(_ir, name)
    with pytest.raises(TypeError, match=rf"^{name}\.__init__\(\) got multiple values for argument '{param}'$"):
        cls(*[_Value()] * (i + 1), **{param: _Value()})
