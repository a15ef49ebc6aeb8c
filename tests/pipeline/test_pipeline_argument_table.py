"""Every kernel function given wrong-typed and out-of-range arguments: the kernel either compiles and its program
assembles, or its error is the kernel's report at the call's statement (kernel, line, source text) that keeps the
class of the error the value raised, its message after the report's header."""
import math
import re

import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _functions
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

WAVES = {"a": np.full(64, 0.5)}


class FloatRefused:
    """A value whose number conversions raise."""

    def __float__(self):
        raise RuntimeError("float refused")

    def __index__(self):
        raise RuntimeError("index refused")

    def __complex__(self):
        raise RuntimeError("complex refused")

    def __repr__(self):
        return "FloatRefused()"


class IndexRefused:
    """A value that is a float but refuses to be an index."""

    def __float__(self):
        return 1e-7

    def __index__(self):
        raise LookupError("index refused")

    def __repr__(self):
        return "IndexRefused()"


class ReprRefused(FloatRefused):
    """A value whose conversions and text raise."""

    def __repr__(self):
        raise ArithmeticError("repr refused")

    __str__ = __repr__


class ShrinkingList(list):
    """A list that empties itself whenever it is read through its length."""

    def __len__(self):
        n = list.__len__(self)
        self.clear()
        return n


# (id, value): what a kernel argument may hold where a function expects something else
VALUES = [
    ("text", "abc"),
    ("text_number", "100ns"),
    ("text_ch9", "CH9"),
    ("text_empty", ""),
    ("int_1", 1),
    ("int_negative", -1),
    ("float_negative", -1e-6),
    ("float_fraction", 2.5),
    ("none", None),
    ("bool", True),
    ("complex", 1 + 2j),
    ("int_2_40", 2**40),
    ("int_2_70", 2**70),
    ("float_1e30", 1e30),
    ("nan", math.nan),
    ("inf", math.inf),
    ("minus_inf", -math.inf),
    ("list_empty", []),
    ("list_text", ["x"]),
    ("list_negative", [-1]),
    ("list_99", [99]),
    ("list_none", [None]),
    ("list_fraction", [1.5]),
    ("tuple", (0,)),
    ("dict", {}),
    ("ndarray", np.zeros(3)),
    ("float_refused", FloatRefused()),
    ("index_refused", IndexRefused()),
    ("repr_refused", ReprRefused()),
]

# (id, statement with "{}" for each argument, valid arguments, lines before it): one call of every ov function
CALLS = [
    ("wait", "ov.wait({})", ["1e-7"], []),
    ("wait_for_trigger_with_source", "ov.wait_for_trigger_with_source({})", ["0"], []),
    ("init_trigger_conf", "ov.init_trigger_conf({}, {}, {}, {}, {})", ["0.0", "8e-7", "1024", "2e-4", '["CH1"]'], []),
    ("trigger", "ov.trigger({})", ['"CH1"'], []),
    ("trigger_two", "ov.trigger({}, {})", ['"CH1"', '"CH2"'], []),
    ("capture", "ov.capture({}, {}, {}, {})", ["1.024e-6", "0", "1.024e-6", "[0]"], []),
    ("capture_judged", "r = ov.capture({}, {}, {}, {})", ["1.024e-6", "0", "1.024e-6", "[0]"], ["r: ov.Reg = 0"]),
    ("set_judge", "ov.set_judge({}, {}, {})", ["1", "10", "[0]"], []),
    ("send", "ov.send({})", ["r"], ["r: ov.Reg = 0"]),
    ("receive", "r = ov.receive({})", ["0"], ["r: ov.Reg = 0"]),
    ("count_start", "ov.count_start({})", ['"CH1"'], []),
    ("count_stop", "ov.count_stop({})", ['"CH1"'], []),
    ("load", "ov.load({}, {})", ["r", '"CH1"'], ["r: ov.Reg = 0"]),
    ("load_protocol", "ov.load_protocol({})", ["r"], ["r: ov.Reg = 0"]),
    ("load_crcheck", "ov.load_crcheck({})", ["r"], ["r: ov.Reg = 0"]),
    ("load_8ch", "ov.load_8ch({})", ["r"], ["r: ov.Reg = 0"]),
    ("init_frame", "f: ov.Frame = ov.init_frame({}, {})", ["5e6", "0.0"], []),
    ("inc_phase", "ov.inc_phase({})", ["0.5"], []),
    ("inc_frequency", "ov.inc_frequency({}, {})", ["[0]", "1e6"], []),
    ("evlp_gaussian", "e: ov.Envelope = ov.evlp_gaussian({}, {}, {})", ["2e-8", "8e9", "1"], []),
    ("ins_envelope", "e: ov.Envelope = ov.ins_envelope({})", ["np.full(64, 0.5)"], []),
    ("play_wave", "ov.play_wave({}, {}, {}, {})", ["e", "0.5", "0", "0"], ["e: ov.Envelope = ov.ins_envelope(np.ones(64))"]),
    ("init_arbwave", "w: ov.ArbWave = ov.init_arbwave({}, {})", ["waves", '"a"'], []),
    ("play_arb", "ov.play_arb({})", ["w"], ["w: ov.ArbWave = ov.init_arbwave(waves, 'a')"]),
    ("loop", "for r in ov.loop({}):\n        ov.wait(1e-7)", ["3"], ["r: ov.Reg = 0"]),
    ("register", "q: ov.Reg = {}", ["0"], []),
]

# functions without parameters: given one argument, refused at their line
NO_ARGUMENTS = ["wait_for_trigger", "reset_frame", "storage_0", "capture_count", "ever_triggered"]

ALL_CALLED = {c[0].split("_judged")[0] for c in CALLS} | set(NO_ARGUMENTS)


# the two routes of the passes: plays from envelope memory only, or a waveform-memory play after the statement
ROUTES = {"normal": [], "waveform_memory": ["    w2: ov.ArbWave = ov.init_arbwave(waves, 'a')", "    ov.play_arb(w2)"]}


def _cases():
    for route in ROUTES:
        for name, statement, good, before in CALLS:
            for k in range(len(good)):
                for vid, value in VALUES:
                    yield pytest.param(name, statement, good, before, k, value, route,
                                       id="%s-%s-arg%d-%s" % (route, name, k, vid))


def _source(statement, args, before, route="normal"):
    lines = ["def k(v: ov.Var, waves: ov.Var):"] + ["    " + b for b in before]
    if not statement.startswith("ov.wait_for_trigger"):  # a trigger wait of its own
        lines.append("    ov.wait_for_trigger()")
    lines += ["    " + statement.format(*args), "    ov.wait(1e-7)"] + ROUTES[route]
    return "\n".join(lines) + "\n", len(lines) - 1 - len(ROUTES[route])


def compile_and_assemble(source, value):
    k = kmod.Kernel.form_kernel(source, (value, WAVES))
    _data, text = stagerun(k)
    return Abi.compile(text)


# a trigger source reaches the machine only as a field of the first waveform-memory play after its trigger wait,
# whose statement the refusal of a source out of that field's range names
PLAY_NAMED = {("waveform_memory", "wait_for_trigger_with_source"): (5, "ov.play_arb(w2)")}


def assert_accepted_or_reported(source, line, statement, value):
    try:
        words = compile_and_assemble(source, value)
    except Exception as e:  # noqa: BLE001 - every error is looked at
        text = str(e)
        # the statement's line; the text the report quotes is the statement or a call in it (a declaration's
        # value, a loop's count, a branch's test)
        found = re.match(r'in kernel k, line (\d+), "(.*?)":\n', text, re.S)
        assert found, "not at the statement: %s: %s" % (type(e).__name__, text)
        assert int(found.group(1)) == line and found.group(2) in statement, text
        header = found.group(0)
        assert text[len(header):].strip(), "no message after the header"
        assert not isinstance(e, (MemoryError, SystemError, RecursionError))
        cause = e.__cause__
        if cause is not None and not isinstance(e, kmod.KernelParseError):
            assert type(e) is type(cause), "class %s, raised as %s" % (type(cause).__name__, type(e).__name__)
            assert text[len(header):] == str(cause)
        return e
    assert len(words) % 8 == 0
    return None


def test_every_function_is_called():
    assert ALL_CALLED | {"assign_capture", "pre_init_frame", "evlp_cospulse", "evlp_square"} >= set(
        _functions.KernelFunction.all_func)


@pytest.mark.parametrize("name, statement, good, before, k, value, route", list(_cases()))
def test_argument_accepted_or_reported_at_its_statement(name, statement, good, before, k, value, route):
    args = list(good)
    args[k] = "v"
    source, line = _source(statement, args, before, route)
    try:
        assert_accepted_or_reported(source, line, statement.format(*args), value)
    except AssertionError:
        if (route, name) not in PLAY_NAMED:
            raise
        assert_accepted_or_reported(source, *PLAY_NAMED[route, name], value)


@pytest.mark.parametrize("name", NO_ARGUMENTS)
def test_an_argument_where_none_is_taken(name):
    statement = "ov.%s(v)" % name
    if name == "ever_triggered":
        statement = "if ov.ever_triggered(v):\n        ov.wait(1e-7)\n    else:\n        ov.wait(1e-7)"
    source, line = _source(statement, [], [])
    e = assert_accepted_or_reported(source, line, statement, 1)
    assert e is not None


@pytest.mark.parametrize("route", list(ROUTES))
@pytest.mark.parametrize("name, statement, good, before", [pytest.param(*c, id=c[0]) for c in CALLS])
def test_the_valid_arguments_assemble(name, statement, good, before, route):
    source, line = _source(statement, good, before, route)
    assert_accepted_or_reported(source, line, statement.format(*good), 0)
    assert compile_and_assemble(source, 0)


def test_a_list_that_shrinks_while_read_is_reported_or_taken():
    source, line = _source("ov.inc_frequency({}, 1e6)", ["v"], [])
    assert_accepted_or_reported(source, line, "ov.inc_frequency(v, 1e6)", ShrinkingList([0, 1, -1]))
