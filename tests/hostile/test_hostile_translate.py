"""Hostile input for the optimisers and translators: user code that runs inside look-ups and conversions changes
lists, raises or returns nonsense; every case ends in a Python exception or a sound result, never a crash."""
import numpy as np
import pytest

from doubles import raising_property
from velmora.orvix import _ir, _translate
from velmora.orvix._optimizations import PlayDDROptimizer, PlyiAmpOptimizer
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator


class Boom(Exception):
    pass


def nops(n):
    return [_ir.IRNop() for _ in range(n)]


def test_a_play_whose_amplitude_empties_the_list_while_it_is_rounded():
    items = []

    class Shrinking(_ir.IRPlayImm):
        @property
        def amp(self):
            items.clear()
            return 2.5

        @amp.setter
        def amp(self, value):
            self.__dict__["set"] = value

    p = Shrinking(0, _ir.IREnvelope(np.zeros(8)), 0.5, 0, 0, 0)
    items.extend([p, _ir.IRNop(), _ir.IRNop()])
    assert PlyiAmpOptimizer().optimize_ir(items) is items
    assert items == [] and p.__dict__["set"] == 2


RaisingSub = raising_property(_ir.IRWaitTrig, "ir_sub", Boom, "ir_sub")


@pytest.mark.parametrize("run", [
    lambda items: PlyiAmpOptimizer().optimize_ir(items),
    lambda items: PlayDDROptimizer().optimize_ir(items),
    lambda items: _translate.unfold_ir(items),
])
def test_a_group_whose_members_cannot_be_read(run):
    with pytest.raises(Boom):
        run([RaisingSub(), _ir.IRNop(), _ir.IRStop()])


def test_text_code_that_empties_the_list_being_translated(kernel):
    items = []

    class Clearing(_ir.IRNop):
        def _pack_cmd(self):
            items.clear()
            return "nop"

    items.extend([Clearing(), _ir.IRStop()] + nops(3))
    data, text = NormalTranslator().translate_ir(items, kernel=kernel)
    assert len(text.split("\n")) == 5 and items == []


class BadTag(str):
    def __hash__(self):
        raise Boom("hash")


def test_a_tag_that_cannot_be_hashed(kernel):
    n = _ir.IRNop()
    n.tag = BadTag("x")
    with pytest.raises(Boom):
        NormalTranslator().gen_program([n], kernel)


# A tag whose comparison writes into the map being made (every line's index_map is that map) cannot make the
# numbering read a line position that is not there: the program is refused, or numbered as the map allows.
def test_a_tag_that_writes_into_the_map_while_it_is_made(kernel):
    class Meddling(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            for key in list(first.index_map):
                first.index_map[key] = "not a line"
            return str.__eq__(self, other)

    first, second = _ir.IRNop(), _ir.IRStop()
    first.tag, second.tag = Meddling("t"), Meddling("t")
    with pytest.raises(ValueError, match="tag map changed"):
        NormalTranslator().gen_program([first, _ir.IRNop(), second], kernel)


def test_a_target_map_that_refuses_entries(kernel):
    class Refusing(dict):
        def __setitem__(self, key, value):
            raise Boom("map")

        def update(self, *a, **k):
            raise Boom("map")

    kernel.instr_target_map = Refusing()
    with pytest.raises(Boom):
        NormalTranslator().gen_program([_ir.IRStop()], kernel)


@pytest.mark.parametrize("length, error", [(2 ** 62, ValueError), (-1, ValueError), (Boom, Boom)])
def test_lengths_that_are_huge_negative_or_raise(length, error, kernel):
    class Odd(_ir.IRNop):
        def __len__(self):
            if length is Boom:
                raise Boom("len")
            return length

    with pytest.raises(error):
        NormalTranslator().gen_program([Odd()], kernel)


def test_a_text_that_is_no_string_or_never_settles(kernel):
    class NotText(_ir.IRNop):
        def _pack_cmd(self):
            return 5

    with pytest.raises(TypeError):
        NormalTranslator().gen_program([NotText()], kernel)

    class Flipping(_ir.IRNop):
        calls = 0

        def _pack_cmd(self):
            Flipping.calls += 1
            return "plyi 0 0 2 1 0 0 0" if Flipping.calls % 2 else "nop"

    with pytest.raises(ValueError, match="do not settle"):
        NormalTranslator().gen_program([Flipping(), _ir.IRStop()], kernel)


def test_a_text_with_a_lone_surrogate_is_written_by_the_interpreter(kernel):
    class Odd(_ir.IRNop):
        def _pack_cmd(self):
            return "nop\udcff"

    text = NormalTranslator().gen_program([Odd(), _ir.IRStop()], kernel)
    assert text.split("\n")[0] == "nop\udcff" + " " * 8 + "# seq idx tag 0"


def test_an_index_that_changes_the_list_before_it_is_read():
    items = nops(5)

    class Sneaky:
        def __index__(self):
            items.clear()
            return 0

    assert _translate.count_nops(Sneaky(), items) == 1
    with pytest.raises(IndexError, match="Index out of bounds"):
        _translate.ir_calculate_time(Sneaky(), items)


@pytest.mark.parametrize("fn, index, result", [
    (_translate.ir_calculate_time, 2 ** 70, IndexError),
    (_translate.ir_calculate_time, -2 ** 70, IndexError),
    (_translate.ir_calculate_time, -3, 3),   # positions count from the end, as in a list
    (_translate.ir_calculate_time, -1, 0),   # the last item: its "next" is the first, a stop
    (_translate.count_nops, 2 ** 70, 1),
    (_translate.count_nops, -2 ** 70, IndexError),
    (_translate.count_nops, -3, 3),       # looks at -2, -1, then 0 (the stop)
    (_translate.count_nops, -4, 1),
])
def test_indexes_far_outside_the_list(fn, index, result):
    items = [_ir.IRStop()] + nops(2)
    if result is IndexError:
        with pytest.raises(IndexError):
            fn(index, items)
    else:
        assert fn(index, items) == result


def test_a_class_whose_metaclass_cannot_hash_it_meets_the_cap_table(kernel):
    class Meta(type(_ir.IRStop)):
        def __hash__(cls):
            raise Boom("class hash")

    Odd = Meta("Odd", (_ir.IRStop,), {})
    arbw = _ir.IRArbWaveform("w", np.zeros(4))
    with pytest.raises(Boom):
        PlayDDROptimizer().optimize_ir([_ir.IRPlayDDRImm(arbw, kernel=kernel), Odd()] + nops(4))


def test_a_wait_width_that_cannot_be_added(kernel):
    class Width(float):
        def __add__(self, other):
            raise Boom("add")

        __radd__ = __add__

    arbw = _ir.IRArbWaveform("w", np.zeros(4))
    p = _ir.IRPlayDDRImm(arbw, kernel=kernel)
    w1, w2 = _ir.IRWait(1e-7), _ir.IRWait(1e-7)
    w1.width = Width(1e-7)
    w2.width = Width(2e-7)
    with pytest.raises(Boom):
        PlayDDROptimizer().optimize_ir([w1, w2, p])


def test_table_operations_that_return_nonsense(kernel):
    class NoPair(NormalTranslator):
        def get_envelope(self, ir_list):
            return [1, 2, 3]

    with pytest.raises(ValueError, match="pair"):
        NoPair().translate_ir([_ir.IRStop()], kernel=kernel)

    class NoArray:
        size = 4

        def __array__(self, *args, **kwargs):
            raise Boom("array")

    env = _ir.IREnvelope(np.zeros(4))
    env.envelope = NoArray()
    with pytest.raises(Boom):
        NormalTranslator().get_envelope([env])
    env.envelope = np.array(["a", "b"])
    with pytest.raises(TypeError, match="cannot go into the table"):
        NormalTranslator().get_envelope([env])

    arbw = _ir.IRArbWaveform("w", np.zeros(4))
    arbw.waveform = object()
    with pytest.raises(AttributeError):
        PlayDDRTranslator.get_arb([arbw], 2)


def test_a_label_tag_whose_comparison_raises(kernel):
    class Cmp(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            raise Boom("eq")

    arbw = _ir.IRArbWaveform("w", np.zeros(4))
    label = _ir.IRPlaceholder()
    label.tag = Cmp("t")
    items = [_ir.IRPlayDDRImm(arbw, kernel=kernel)] + nops(4) + [label, _ir.IRNop(), _ir.IRStop()]
    with pytest.raises(Boom):
        PlayDDROptimizer().optimize_ir(items)


# ---- a line refused for a value out of its field, in the kernel's report ----

class Node:
    """A statement double whose line number compares by raising."""
    body = []

    @property
    def lineno(self):
        return self

    def __eq__(self, other):
        raise Boom("compare")

    __hash__ = object.__hash__


class Top:
    def __init__(self, stmts):
        self.body = [type("Def", (), {"body": stmts})()]


class ReportingKernel:
    instr_target_map = {}

    def __init__(self, stmts):
        self.top_node = Top(stmts)

    def _raise_error(self, error_type, node, msg):
        raise error_type("reported: " + msg)

    def node_line(self, item):
        return Node()


def far_delay(cls=_ir.IRDelay, line=3):
    d = cls(100.0)
    d.line = line
    return d


def test_a_filler_whose_line_raises_when_it_is_refused():
    d = far_delay(raising_property(_ir.IRDelay, "line", Boom, "line"))
    with pytest.raises(Boom, match="line"):
        NormalTranslator().gen_program([d], ReportingKernel([]))


def test_a_statement_whose_line_number_raises_when_compared():
    with pytest.raises(Boom, match="compare"):
        NormalTranslator().gen_program([far_delay()], ReportingKernel([Node()]))


def test_a_kernel_body_that_empties_itself_while_it_is_searched():
    stmts = []

    class Emptying:
        body = []

        @property
        def lineno(self):
            stmts.clear()
            return 2

    stmts.extend([Emptying(), Emptying(), Emptying()])
    with pytest.raises(_ir.AssemblyError, match="^reported: the wait 25000000000 cycles"):
        NormalTranslator().gen_program([far_delay()], ReportingKernel(stmts))


def test_a_wait_whose_width_raises_before_the_passes():
    from doubles import KernelDouble
    from velmora.orvix._stagerun import stagerun
    w = raising_property(_ir.IRWait, "width", Boom, "width")(1e-7)
    with pytest.raises(Boom, match="width"):
        stagerun(KernelDouble([w]))


def test_a_line_without_a_kernel_line_is_refused_with_the_message_alone():
    class Text:
        tag = "t"

        def __str__(self):
            return "witi 99999999999"

        def __len__(self):
            return 16

    with pytest.raises(_ir.AssemblyError) as info:
        NormalTranslator().gen_program([Text()], ReportingKernel([]))
    assert str(info.value).startswith("the wait 99999999999 cycles of 4 ns (399.999999996 s) is out of range")


class RaisingIndex:
    def __index__(self):
        raise Boom("index")


@pytest.mark.parametrize("call", [
    lambda: _translate.count_nops(start_index=RaisingIndex(), ir_list=nops(2)),
    lambda: _translate.ir_calculate_time(RaisingIndex(), ir_list=nops(2)),
])
def test_an_index_argument_whose_conversion_raises_passes_its_error(call):
    with pytest.raises(Boom, match="index"):
        call()
