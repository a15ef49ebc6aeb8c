"""The program text: hardware indices that count the assembler's words, the tag maps, the padded lines."""
import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _ir
from velmora.orvix._translate import NormalTranslator

from jump_landing import assert_jumps_land
from tr_lists import delay, envelope, nops, play


def notes(text):
    return [int(line.rsplit(" ", 1)[1]) for line in text.split("\n")]


def test_lines_are_padded_to_the_longest_text_plus_eight(normal, kernel):
    text = normal.gen_program([_ir.IRNop(), delay(10), _ir.IRStop()], kernel)
    assert text == ("nop" + " " * 12 + "# seq idx tag 0\n"
                    "witi 10" + " " * 8 + "# seq idx tag 1\n"
                    "stop" + " " * 11 + "# seq idx tag 2")


@pytest.mark.parametrize("make, words", [
    (lambda k: play(k), 2),                                               # plyi
    (lambda k: play(k, cls=_ir.IRPlaycImm), 2),                           # plyic
    (lambda k: _ir.IRFrame(1e8, 0, 0, kernel=k), 2),                       # fmsi
    (lambda k: _ir.IRPth([0, 1], 100), 2),                                 # pth
    (lambda k: _ir.IRProt([0, 1], 1 + 0j), 2),                             # prot
    (lambda k: _ir.IRPlayDDRImm(_ir.IRArbWaveform("w", np.zeros(8)), kernel=k), 2),   # plyiddr
    (lambda k: _ir.IRLoadDDRImm(_ir.IRArbWaveform("w", np.zeros(8)), kernel=k), 2),   # lodiddr
    (lambda k: _ir.IRArbWaveform("w", np.zeros(8)), 0),                    # empty text: a comment line
    (lambda k: _ir.IRStop(), 1),
    (lambda k: _ir.IRWaitDDR(), 1),
])
def test_each_line_counts_the_words_the_assembler_makes_of_it(make, words, normal, kernel):
    item = make(kernel)
    text = normal.gen_program([_ir.IRNop(), item, _ir.IRNop(), _ir.IRStop()], kernel)
    assert notes(text) == [0, 1, 1 + words, 2 + words]
    assert len(Abi.compile(text)) == 8 * (3 + 3 + words)


def test_the_maps_are_written_before_any_text(normal, kernel):
    head = _ir.IRNop()
    target = _ir.IRStop()
    back = _ir.IRJumpImmNormal(target, kernel=kernel)
    kernel.instr_target_map["elsewhere"] = 99
    items = [head, back, play(kernel)] + nops(2) + [target]
    text = normal.gen_program(items, kernel)
    # the jump names a target further down, behind a two-word play
    assert text.split("\n")[1].startswith("jali $6 ")
    assert kernel.instr_target_map["elsewhere"] == 99
    assert kernel.instr_target_map[target.tag] == 6
    maps = {id(x.index_map) for x in items}
    assert len(maps) == 1 and head.index_map[target.tag] == 6


def test_a_shared_tag_names_the_last_line_that_carries_it(normal, kernel):
    a, b, c = _ir.IRNop(), _ir.IRNop(), _ir.IRStop()
    c.tag = a.tag
    text = normal.gen_program([a, b, c], kernel)
    assert notes(text) == [2, 1, 2] and kernel.instr_target_map[a.tag] == 2


def fresh(text):
    """An equal str that is not the same object (the tag tables match tags by text, not by identity)."""
    return "".join(list(text))


# Tags shared by text across distinct str objects, of every width of character (ASCII, Latin-1, the basic plane,
# beyond it, a lone surrogate) and among hundreds of other tags: each names the last line with its text.
@pytest.mark.parametrize("text", ["abc0123456", "t\xe9g", "\u03c4ag", "\U0001d70fag", "ta\udcffg", ""],
                         ids=["ascii", "latin1", "bmp", "astral", "surrogate", "empty"])
@pytest.mark.parametrize("others", [0, 700])
def test_a_tag_shared_by_text_names_its_last_line(text, others, normal, kernel):
    items = [_ir.IRNop() for _ in range(others + 4)]
    at = [0, others // 2 + 2, others + 3]  # the three lines with the shared tag
    for i in at:
        items[i].tag = fresh(text)
    items[1].tag = fresh(text) + "x"  # the same text but one character: its own entry
    text_out = normal.gen_program(items, kernel)
    assert [notes(text_out)[i] for i in at] == [others + 3] * 3
    assert kernel.instr_target_map[text] == others + 3 and items[0].index_map[text] == others + 3
    assert kernel.instr_target_map[text + "x"] == 1
    expected = {}
    for i, x in enumerate(items):
        expected[x.tag] = i
    assert dict(items[0].index_map) == expected


# An empty line (0 words) shares its index with the line after it; each keeps its own note, below and above
# the interpreter's range of shared small ints.
@pytest.mark.parametrize("lead", [0, 1, 300])
def test_an_empty_line_before_a_shared_tag_keeps_its_own_note(lead, normal, kernel):
    empty = _ir.IRArbWaveform("w", np.zeros(8))
    jump, after = _ir.IRStop(), _ir.IRStop()
    after.tag = jump.tag  # as a branch label hands its jump's tag on to the line after it
    text = normal.gen_program(nops(lead) + [empty, jump, _ir.IRNop(), after], kernel)
    assert notes(text)[lead:] == [lead, lead + 2, lead + 1, lead + 2]
    assert kernel.instr_target_map[jump.tag] == lead + 2


def test_a_jump_names_the_first_word_of_its_target(normal, kernel):
    loop_start = _ir.IRStop()
    items = [_ir.IRFrame(1e8, 0, 0, kernel=kernel), play(kernel), loop_start,
             _ir.IRJumpImmNormal(loop_start, kernel=kernel), _ir.IRStop()]
    text = normal.gen_program(items, kernel)
    assert "jali $4 " in text  # fmsi and plyi take two words each
    assert_jumps_land(text)


def test_a_one_line_program_and_an_empty_one(normal, kernel):
    assert normal.gen_program([_ir.IRStop()], kernel) == "stop" + " " * 8 + "# seq idx tag 0"
    assert normal.gen_program([], kernel) == ""


def test_translate_ir_needs_a_kernel_and_changes_nothing_without_one(normal, kernel):
    env = envelope(8)
    items = [env, _ir.IRStop()]
    for kwargs in ({}, {"kernel": None}):
        with pytest.raises(RuntimeError, match="^kernel is None$"):
            normal.translate_ir(items, **kwargs)
    assert not hasattr(env, "envelop_slice") and items[1].index_map == {}
    falsy = type("Falsy", (), {"__bool__": lambda self: False, "instr_target_map": {}})()
    assert normal.translate_ir([_ir.IRStop()], kernel=falsy)[1].startswith("stop")


def test_translate_ir_takes_the_definitions_out(normal, kernel):
    e1, e2 = _ir.IREnvelope(np.arange(64.0)), _ir.IREnvelope(np.arange(32.0))
    w1, w2 = _ir.IRWaveform(np.zeros(3)), _ir.IRWaveform(np.ones(3))
    items = [e1, w1, _ir.IRFreqlist([1, 2]), _ir.IRDemodule(np.zeros(2)), w2, e2, _ir.IRStop()]
    data, text = normal.translate_ir(items, kernel=kernel, trig_align_time=11)
    assert data.dtype == np.float64 and data.shape == (96,)
    assert (data[:64] == np.arange(64.0)).all() and (data[64:] == np.arange(32.0)).all()
    assert (e1.envelop_slice, e2.envelop_slice) == (slice(0, 64, 1), slice(64, 96, 1))
    assert text == "stop" + " " * 8 + "# seq idx tag 0" and len(items) == 7
    assert normal.get_waveform(items)[0] is w2.wave
    value, rest = normal.get_freqlist(items)
    assert value == [1, 2] and len(rest) == 6


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.uint8, np.int64])
def test_envelope_samples_of_other_types_enter_the_table_by_value(dtype, normal):
    first, other = _ir.IREnvelope(np.arange(4.0)), _ir.IREnvelope(np.zeros(3))
    other.envelope = np.array([1, 2, 3], dtype=dtype)
    data, rest = normal.get_envelope([first, other])
    assert data.tolist() == [0.0, 1.0, 2.0, 3.0, 1.0, 2.0, 3.0]
    assert other.envelop_slice == slice(4, 7, 1)


def test_samples_that_are_no_real_numbers_are_refused_before_any_slice(normal):
    first, other = _ir.IREnvelope(np.zeros(4)), _ir.IREnvelope(np.zeros(2))
    other.envelope = np.array([1 + 1j, 2])
    with pytest.raises(TypeError, match="complex128"):
        normal.get_envelope([first, other])
    assert not hasattr(first, "envelop_slice")
    data, rest = normal.get_envelope([_ir.IRStop()])
    assert data.dtype == np.float64 and data.size == 0 and len(rest) == 1


@pytest.mark.parametrize("rotation, shown", [(1 + 0j, "1 0"), (-2 + 3j, "-2 3"), (2, "2 0"), (0.0 - 0.0j, "0 0")])
def test_whole_rotation_parts_reach_the_assembler_as_integers(rotation, shown, normal, kernel):
    prot = _ir.IRProt([0, 1], rotation)
    text = normal.gen_program([prot, _ir.IRStop()], kernel)
    assert text.startswith("prot 0x3 " + shown + " ")
    assert len(Abi.compile(text)) == 8 * 6


def test_a_rotation_part_that_is_not_whole_is_refused_naming_the_kernel_line(normal, kernel):
    prot = _ir.IRProt([0], 0.5 - 0.25j)
    prot.line = 12
    with pytest.raises(_ir.AssemblyError, match=r"kernel line 12: the rotation part 0\.5 .*whole"):
        normal.gen_program([prot], kernel)


def test_subclass_operations_take_part(kernel):
    calls = []

    class Wide(NormalTranslator):
        @staticmethod
        def get_longest_len(ir_list):
            calls.append(len(ir_list))
            return 20

        def get_waveform(self, ir_list):
            calls.append("waveform")
            return super().get_waveform(ir_list)

    data, text = Wide().translate_ir([_ir.IRStop()], kernel=kernel)
    assert calls == ["waveform", 1] and text == "stop" + " " * 24 + "# seq idx tag 0"


def test_a_text_override_is_printed_and_counted(normal, kernel):
    class TwoWords(_ir.IRNop):
        def _pack_cmd(self):
            return "plyi 0 0 2 1 0 0 0"

    text = normal.gen_program([TwoWords(), _ir.IRStop()], kernel)
    assert notes(text) == [0, 2] and text.startswith("plyi 0 0 2 1 0 0 0")
