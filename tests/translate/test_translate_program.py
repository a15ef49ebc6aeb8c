"""The translator over the program a pass run holds (_translate_program) gives what translate_ir gives on the list
of objects: the result, the kernel's tag map, the fields set on the kernel's instructions (index_map, the tags the
unfolding hands on, envelope slices, waveform offsets) and the same errors, without making a filler object."""
import numpy as np
import pytest

from doubles import KernelDouble
from pass_programs import description
from program_translation import assert_alike, keywords_of, rules_list, translated
from random_kernels import WAVES, kernel_source
from velmora import _testhooks
from velmora.orvix import _ir
from velmora.orvix import kernel as kmod
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator, _translate_program


def kernel_of(seed, more):
    return lambda: kmod.Kernel.form_kernel(kernel_source(seed, more), (WAVES,))


# ---------------------------------------------------------------------------- generated kernels --
@pytest.mark.parametrize("first", range(0, 120, 40))
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
def test_generated_kernels_translate_alike(first, more):
    for seed in range(first, first + 40):
        assert_alike(kernel_of(seed, more))


@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_either_translator_translates_every_generated_kernel_alike(cls):
    for seed in range(120, 150):
        assert_alike(kernel_of(seed, True), translator_class=cls)


def test_the_generated_programs_hold_filler_records_of_every_common_kind():
    kinds = set()
    for seed in range(40):
        k = kernel_of(seed, True)()
        kinds |= {x[0] for x in description(rules_list(k)[0]) if isinstance(x, tuple)}
    assert {"nop", "delay", "jump", "stop"} <= kinds


# ------------------------------------------------------------------------- filler, record by record --
FILLER = [
    ("nop", 0), ("stop", 0), ("wait_ddr", 0), ("jump", 0),
    ("delay", 0), ("delay", 1), ("delay", 6), ("delay", 250), ("delay", 123456789),
    ("delay", 2**31 - 1), ("delay", 2**40 + 1), ("delay", 2**53 + 1), ("delay", 2**62),
]


def filler_kernel(kind, cycles, owner=False):
    """A kernel whose list holds a play, the filler record (after a group owner when `owner`) and a stop; the
    filler takes its line from the play."""
    env = _ir.IREnvelope(np.linspace(0.0, 0.5, 32))
    play = _ir.IRPlayImm(0, env, 0.5, 0.0, 1e8, 0.0)
    play.line = 7
    items = [env, play]
    if owner:
        branch = _ir.IRJumpConditional(0, 1, 0)
        branch.ir_sub.append(_ir.IRNop())
        items.append(branch)
    made = {"nop": _ir.IRNop(), "stop": _ir.IRStop(), "wait_ddr": _ir.IRWaitDDR(),
            "jump": _ir.IRJumpImmNormal(play), "delay": _ir.IRDelay(cycles * 4e-9)}[kind]
    made.line = 7
    items += [made, _ir.IRStop()]
    return KernelDouble(items)


@pytest.mark.parametrize("kind, cycles", FILLER)
@pytest.mark.parametrize("owner", [False, True], ids=["after a play", "after a group owner"])
def test_every_filler_record_prints_as_its_made_object(kind, cycles, owner):
    # the record's text, len(), word count and tag: the line and width of the made object's str(), the index of
    # the lines after it, and a tag of its own in the map
    seen = assert_alike(lambda: filler_kernel(kind, cycles, owner), items_of=lambda k: list(k.instruction_list))
    assert seen["kind"] == ("error" if kind == "delay" and cycles >= 2**40 else "result")


def test_a_record_text_is_the_made_objects_str():
    for kind, cycles in [(kind, cycles) for kind, cycles in FILLER if cycles < 2**31]:
        k = filler_kernel(kind, cycles)
        made = k.instruction_list[2]
        program = _testhooks.make_program([k.instruction_list[0], k.instruction_list[1],
                                           (kind, 1, cycles, 1 if kind == "jump" else None), made])
        result = _translate_program(NormalTranslator(), program, keywords_of(k))
        lines = result[1].split("\n")
        text = str(made)
        assert lines[1].startswith(text + " ") and lines[2].startswith(text + " "), (kind, cycles)
        assert lines[1].index("# seq") == lines[2].index("# seq")


def test_a_filler_operand_out_of_its_field_is_refused_alike_naming_the_kernel_line():
    seen = assert_alike(lambda: filler_kernel("delay", 2**40), items_of=lambda k: list(k.instruction_list))
    assert seen["kind"] == "error"
    assert seen["outcome"][1][1] == ("class", "velmora.orvix._ir", "AssemblyError")
    message = seen["outcome"][1][2]
    assert "line 7" in message and "4 ns" in message


def test_labels_hand_their_tags_to_the_filler_after_them():
    def make():
        label = _ir.IRTimingPlaceholder()
        label.ir_sub.append(_ir.IRNop())
        jump = _ir.IRJumpImmNormal(label)
        return KernelDouble([label, _ir.IRNop(), _ir.IRNop(), jump, _ir.IRStop()])
    seen = assert_alike(make, items_of=lambda k: list(k.instruction_list))
    assert seen["kind"] == "result"


# ---------------------------------------------------------------------------------- not its own --
class UserTranslator(NormalTranslator):
    pass


def own_instance_attribute():
    t = NormalTranslator()
    t.translate_ir = lambda ir_list, **kw: ("mine", ir_list)
    return t


@pytest.mark.parametrize("make", [UserTranslator, own_instance_attribute], ids=["subclass", "instance attribute"])
def test_a_translator_not_the_modules_own_gets_none_and_nothing_is_done(make):
    k = kernel_of(3, True)()
    items, _ = rules_list(k)
    program = _testhooks.make_program(description(items))
    assert _translate_program(make(), program, keywords_of(k)) is None
    assert not any(_testhooks.program_made(program))
    assert k.instr_target_map == {}


@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_a_patched_translate_ir_gets_none(cls, monkeypatch):
    monkeypatch.setattr(cls, "translate_ir", lambda self, ir_list, **kw: None)
    k = filler_kernel("nop", 0)
    program = _testhooks.make_program(k.instruction_list)
    assert _translate_program(cls(), program, keywords_of(k)) is None
    assert k.instr_target_map == {}


# ---------------------------------------------------------------------------------- handing over --
NORMAL_STEPS = ["get_envelope", "get_waveform", "get_freqlist", "get_demodulation", "gen_program",
                "get_longest_len"]


STATIC = {"get_longest_len", "get_arb"}


def recording(cls, name, calls):
    """The operation `name` of cls, noting the length of every list it is given."""
    original = getattr(cls, name)
    if name in STATIC:
        def static(ir_list, *rest):
            calls.append(len(ir_list))
            return original(ir_list, *rest)
        return staticmethod(static)

    def method(self, ir_list, *rest):
        calls.append(len(ir_list))
        return original(self, ir_list, *rest)
    return method


@pytest.mark.parametrize("name", NORMAL_STEPS)
def test_an_operation_patched_before_the_run_is_called_through_the_translator(name, monkeypatch):
    calls = []
    monkeypatch.setattr(NormalTranslator, name, recording(NormalTranslator, name, calls))
    assert_alike_allowing_made(kernel_of(11, True), NormalTranslator)
    assert len(calls) == 2 and calls[0] == calls[1]


@pytest.mark.parametrize("name", ["get_arb", "gen_program", "get_longest_len"])
def test_an_operation_of_the_waveform_memory_translator_patched_is_called_through_it(name, monkeypatch):
    calls = []
    monkeypatch.setattr(PlayDDRTranslator, name, recording(PlayDDRTranslator, name, calls))
    assert_alike_allowing_made(kernel_of(13, True), PlayDDRTranslator)
    assert len(calls) == 2 and calls[0] == calls[1]


def assert_alike_allowing_made(make_kernel, cls):
    seen = {}
    for route in ("list", "program"):
        kernel = make_kernel()
        items, _ = rules_list(kernel)
        seen[route], _made = translated(kernel, items, route, cls())
    assert seen["program"] == seen["list"]
    assert seen["program"]["kind"] == "result"


class Patching:
    """An operand whose str() replaces NormalTranslator.get_longest_len (once), as user code run during a pass
    may; the replacement notes the texts of the list it is given."""

    def __init__(self, calls):
        self.calls = calls

    def __index__(self):
        return 3

    def __str__(self):
        if NormalTranslator.__dict__["get_longest_len"] is ORIGINAL_LONGEST:
            calls = self.calls

            def patched(ir_list):
                calls.append([str(ir) for ir in ir_list])
                return ORIGINAL_LONGEST.__func__(ir_list)
            NormalTranslator.get_longest_len = staticmethod(patched)
        return "3"


ORIGINAL_LONGEST = NormalTranslator.__dict__["get_longest_len"]


def test_an_operation_patched_mid_run_hands_over_at_that_operation(monkeypatch):
    calls, seen = [], {}
    for route in ("list", "program"):
        monkeypatch.setattr(NormalTranslator, "get_longest_len", ORIGINAL_LONGEST)
        kernel = kernel_of(5, True)()
        items, _ = rules_list(kernel)
        items = items[:3] + [_ir.IRMov(0, Patching(calls))] + items[3:]
        seen[route], made = translated(kernel, items, route, NormalTranslator())
    assert seen["program"] == seen["list"]
    assert len(calls) == 2 and calls[0] == calls[1]
    assert any(made)  # the user's operation was given the filler as objects


class PatchingSamples:
    """Envelope samples whose conversion to an array (while get_envelope runs) replaces a later operation of
    NormalTranslator by one that notes the length of the list it is given."""
    size = 8

    def __init__(self, patch):
        self.patch = patch

    def __len__(self):
        return 8

    def __array__(self, dtype=None, copy=None):
        self.patch()
        return np.zeros(8)


@pytest.mark.parametrize("name", ["get_waveform", "get_freqlist", "get_demodulation", "gen_program"])
def test_an_operation_patched_while_the_envelopes_are_read_hands_over_there(name, monkeypatch):
    calls, seen, made = [], {}, {}
    for route in ("list", "program"):
        monkeypatch.undo()
        kernel = kernel_of(7, True)()
        items, _ = rules_list(kernel)
        env = _ir.IREnvelope(np.zeros(8))
        env.envelope = PatchingSamples(
            lambda: monkeypatch.setattr(NormalTranslator, name, recording(NormalTranslator, name, calls)))
        seen[route], made[route] = translated(kernel, [env] + items, route, NormalTranslator())
    monkeypatch.undo()
    assert seen["program"] == seen["list"] and seen["program"]["kind"] == "result"
    assert len(calls) == 2 and calls[0] == calls[1]
    assert any(made["program"])  # handed over: the list was made


@pytest.mark.parametrize("route", ["list", "program"])
def test_a_users_get_longest_len_is_given_every_line_as_an_object_with_its_tag_and_the_map(route, monkeypatch):
    seen = []

    def longest(ir_list):
        maps = {id(ir.index_map) for ir in ir_list}
        seen.append((len(ir_list), len(maps), all(ir.tag in ir.index_map for ir in ir_list),
                     len({ir.tag for ir in ir_list if type(ir) is _ir.IRNop})))
        return max(len(ir) for ir in ir_list)

    monkeypatch.setattr(NormalTranslator, "get_longest_len", staticmethod(longest))
    kernel = kernel_of(9, True)()
    items, _ = rules_list(kernel)
    got, made = translated(kernel, items, route, NormalTranslator())
    assert got["kind"] == "result"
    [(lines, maps, tagged, nop_tags)] = seen
    assert maps == 1 and tagged and nop_tags > 1
    assert lines == len(got["text"].split("\n"))
