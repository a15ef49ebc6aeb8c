"""The waveform-memory translator: layout of the waveforms, their names as data, the shared program text."""
import copy
import inspect
import pickle

import numpy as np
import pytest

from velmora.orvix import _ir, _translate
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator

from tr_lists import envelope


def arb(name, samples, shape=None):
    return _ir.IRArbWaveform(name, np.zeros(shape or samples))


@pytest.mark.parametrize("width, offsets", [(None, [0, 512]), (4, [0, 1024])])
def test_waveforms_are_laid_out_one_after_another(width, offsets, ddr, kernel):
    a, c = arb("a", 256), arb("c", 512)
    load = _ir.IRLoadDDRImm(c, kernel=kernel)
    kwargs = {} if width is None else {"ddr_play_bwidth": width}
    names, text = ddr.translate_ir([a, c, load, _ir.IRStop()], kernel=kernel, **kwargs)
    assert names == ["a", "c"] and [a.offset, c.offset] == offsets
    assert text.split("\n")[0].startswith("lodiddr %d," % offsets[1]) and len(text.split("\n")) == 2


def test_a_waveform_of_several_dimensions_counts_all_its_samples():
    a, b = arb("a", 0, shape=(2, 8)), arb("b", 4)
    names, rest = PlayDDRTranslator.get_arb([a, b, _ir.IRStop()], 2)
    assert (a.offset, b.offset, names, len(rest)) == (0, 32, ["a", "b"], 1)


def test_without_waveforms_the_text_is_that_of_gen_program(ddr, kernel):
    items = [_ir.IRNop(), _ir.IRStop()]
    names, text = ddr.translate_ir(items, kernel=kernel)
    assert names == [] and text == NormalTranslator().gen_program(items, kernel)


def test_an_envelope_definition_stays_and_widens_every_line(ddr, kernel):
    env = envelope(40)
    names, text = ddr.translate_ir([env, _ir.IRStop()], kernel=kernel)
    first, second = text.split("\n")
    assert first == " " * 48 + "# seq idx tag 0" and second.startswith("stop" + " " * 44 + "#")


def test_kernel_is_required_before_any_offset_is_written(ddr):
    a = arb("a", 8)
    a.offset = 7
    with pytest.raises(RuntimeError, match="^kernel is None$"):
        ddr.translate_ir([a])
    assert a.offset == 7


def test_translators_behave_as_python_classes():
    assert _translate.__all__ == ["NormalTranslator", "PlayDDRTranslator"]
    assert issubclass(PlayDDRTranslator, NormalTranslator)
    assert PlayDDRTranslator.get_arb.__qualname__ == "PlayDDRTranslator.get_arb"
    assert list(inspect.signature(PlayDDRTranslator.get_arb).parameters) == ["ir_list", "b_width"]
    assert list(inspect.signature(_translate.unfold_ir).parameters) == ["ir_list"]
    assert list(inspect.signature(NormalTranslator().gen_program).parameters) == ["ir_list", "kernel"]
    for name in ("count_nops", "ir_calculate_time", "unfold_ir"):
        assert getattr(_translate, name).__doc__
    t = PlayDDRTranslator()
    for twin in (copy.copy(t), copy.deepcopy(t), pickle.loads(pickle.dumps(t))):
        assert type(twin) is PlayDDRTranslator
    for name in ("FakeIR", "IRTriggerConfigure", "UnfixIR"):
        assert getattr(_translate, name) is getattr(_ir, name)
