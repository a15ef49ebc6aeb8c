"""The instruction table of the IR module: every IR class of the module has its record (kind, place in
__all__, family, the mnemonics its text starts with), every record's class is bound, and every mnemonic
is an instruction of the assembler."""
import math
from types import SimpleNamespace

import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _ir
from velmora import _testhooks

TABLE = _ir._instruction_table()
RECORDS = {name: (place, family, mnemonics, rows) for name, place, family, mnemonics, rows in TABLE}
OTHER_EXPORTS = {"AssemblyError", "GenTagMixin", "orv_config", "IOChannelMapping"}


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1})])
def test_the_table_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        _ir._instruction_table(*args, **kwargs)


def test_the_table_is_a_fresh_tuple_each_call():
    first = _ir._instruction_table()
    assert first == TABLE and first is not TABLE


def _ir_classes():
    return [v for v in vars(_ir).values() if isinstance(v, type) and issubclass(v, _ir.IRBase)]


def test_every_ir_class_of_the_module_has_one_record_and_every_record_a_class():
    names = [name for name, *_ in TABLE]
    assert len(names) == len(set(names))
    assert sorted(c.__name__ for c in _ir_classes()) == sorted(names)
    for name in names:
        cls = getattr(_ir, name)
        assert cls.__module__ == "velmora.orvix._ir" and cls.__qualname__ == name


def test_every_class_has_the_kind_of_its_name():
    # the kind a pass reads from the type cache is the class's own
    for name, *_ in TABLE:
        obj = _ir._reconstruct(getattr(_ir, name))
        kind, _cats, exact = _testhooks.ir_probe(obj)
        assert (kind, exact) == (name, True), name


def test_all_follows_the_places_of_the_table():
    exported = {name: place for name, (place, *_) in RECORDS.items() if place >= 0}
    assert set(_ir.__all__) == set(exported) | OTHER_EXPORTS
    assert len(_ir.__all__) == len(set(_ir.__all__))
    for name, place in exported.items():
        assert _ir.__all__[place] == name


def test_module_attributes_list_the_classes_in_table_order():
    order = [n for n in vars(_ir) if n in RECORDS]
    assert order == [name for name, *_ in TABLE]


@pytest.mark.parametrize("name, place, family, mnemonics, rows", TABLE, ids=[r[0] for r in TABLE])
def test_each_mnemonic_is_an_assembler_instruction(name, place, family, mnemonics, rows):
    assert len(rows) == len(mnemonics)
    for mnemonic, row in zip(mnemonics, rows):
        cls = Abi.abi_map.get(mnemonic.lower())
        assert cls is not None, f"{name} prints {mnemonic!r}, which the assembler does not know"
        assert cls.__name__ == row


def _envelope():
    return SimpleNamespace(envelope_type="ndarray", envelope_slice=slice(0, 64, 1))


def _wave():
    return SimpleNamespace(waveform=np.zeros(1000), step=32768, offset=0)


class _Kernel:
    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


def _p():
    return _ir.IRPlaceholder()


# A typical object of every class whose text is a machine instruction.
MAKERS = {
    "IRFrame": lambda k: _ir.IRFrame(1e8, 0, 1, kernel=k),
    "IRNop": lambda k: _ir.IRNop(kernel=k),
    "IRStop": lambda k: _ir.IRStop(kernel=k),
    "IRProt": lambda k: _ir.IRProt([0], 1j, kernel=k),
    "IRPth": lambda k: _ir.IRPth([0], 1, kernel=k),
    "IRWaitTrig": lambda k: _ir.IRWaitTrig(kernel=k),
    "IRJumpImmTiming": lambda k: _ir.IRJumpImmTiming(_p(), kernel=k),
    "IRJumpConditional": lambda k: _ir.IRJumpConditional(0, 1, 0, kernel=k),
    "IRJumpInside": lambda k: _ir.IRJumpInside(kernel=k),
    "IRLoadDDRImm": lambda k: _ir.IRLoadDDRImm(_wave(), kernel=k),
    "IRPlayDDRImm": lambda k: _ir.IRPlayDDRImm(_wave(), kernel=k),
    "IRPlayImm": lambda k: _ir.IRPlayImm(0, _envelope(), 0.5, 0, 1e8, math.pi / 4, kernel=k),
    "IRPlaycImm": lambda k: _ir.IRPlaycImm(0, _envelope(), 0.5, 0, 1e8, math.pi / 4, kernel=k),
    "IRCapture": lambda k: _ir.IRCapture([0, 1], 1e-6, 0, 1e-6, kernel=k),
    "IRDelay": lambda k: _ir.IRDelay(1.2e-7, kernel=k),
    "IRFrameAdd": lambda k: _ir.IRFrameAdd([0, 1], 1e6, 0.25, kernel=k),
    "IRFrameRst": lambda k: _ir.IRFrameRst(kernel=k),
    "IRMov": lambda k: _ir.IRMov(0, 5, kernel=k),
    "IRNsw": lambda k: _ir.IRNsw(2, kernel=k),
    "IRNlw": lambda k: _ir.IRNlw(0, kernel=k),
    "IRJmov": lambda k: _ir.IRJmov(1, kernel=k),
    "IRWaitDDR": lambda k: _ir.IRWaitDDR(kernel=k),
    "IRLoadEvent": lambda k: _ir.IRLoadEvent(0, kernel=k),
    "IRClearEvent": lambda k: _ir.IRClearEvent("!PLED|!DRED", kernel=k),
    "IRJumpEvent": lambda k: _ir.IRJumpEvent(0, "!EVTG", _p(), kernel=k),
    "IRNativeLoop": lambda k: _ir.IRNativeLoop(2, _p(), kernel=k),
    "IRJumpImmNormal": lambda k: _ir.IRJumpImmNormal(_p(), kernel=k),
    "IRTriggerConfigure": lambda k: _ir.IRTriggerConfigure(0.0, 8e-7, 1, 2e-4, ["CH1"], kernel=k),
    "IRTrigger": lambda k: _ir.IRTrigger("CH1", kernel=k),
    "IRStartCount": lambda k: _ir.IRStartCount("CH1", kernel=k),
    "IRStopCount": lambda k: _ir.IRStopCount("CH1", kernel=k),
    "IRCtrd": lambda k: _ir.IRCtrd(2, kernel=k),
    "IRCtrdprotocol": lambda k: _ir.IRCtrdprotocol(0, kernel=k),
    "IRCrCheck": lambda k: _ir.IRCrCheck(0, kernel=k),
    "IRCtrd8ch": lambda k: _ir.IRCtrd8ch(0, kernel=k),
    "IRMov2Debug": lambda k: _ir.IRMov2Debug(0, kernel=k),
    "IRJumpConditionalNeq": lambda k: _ir.IRJumpConditionalNeq(0, 1, 0, kernel=k),
}


def test_every_class_that_prints_an_instruction_has_a_maker_here():
    assert set(MAKERS) == {name for name, (_, _, mnemonics, _) in RECORDS.items() if mnemonics}


def _loop_variants(k):
    return [_ir.IRNativeLoop(2, _p(), loop_reg=r, kernel=k) for r in range(4)]


@pytest.mark.parametrize("name", sorted(MAKERS))
def test_a_class_text_starts_with_a_mnemonic_of_its_record(name):
    k = _Kernel()
    objects = _loop_variants(k) if name == "IRNativeLoop" else [MAKERS[name](k)]
    mnemonics = RECORDS[name][2]
    for obj in objects:
        first = str(obj).split()[0]
        assert first in mnemonics, (name, str(obj))
    if name == "IRNativeLoop":
        assert [str(o).split()[0] for o in objects] == list(mnemonics)


class _UserPlay(_ir.IRPlayImm):
    pass


class _UserPlayc(_ir.IRPlaycImm):
    pass


@pytest.mark.parametrize("cls", [_ir.IRPlayImm, _ir.IRPlaycImm, _UserPlay, _UserPlayc])
def test_the_assembler_reads_a_play_text_back_into_the_play_operands(cls):
    # every operand a different value, so that any two in swapped places show
    env = SimpleNamespace(envelope_type="ndarray", envelope_slice=slice(64, 192, 1))
    play = cls(3, env, 0.25, 7, 1e8, math.pi / 4, kernel=_Kernel())
    parsed = Abi.parse(str(play))
    record = next(RECORDS[c.__name__] for c in cls.__mro__ if c.__name__ in RECORDS)
    assert type(parsed).__name__ == record[3][0]
    fields = {name: getattr(parsed, name) for name in ("frame", "addr", "length", "amp", "bias", "freq", "phase")}
    assert fields == {"frame": "3", "addr": "2", "length": "4", "amp": str(play.amp), "bias": "7",
                      "freq": str(round(1e8 * 4294967296 / 2.5e8 / 32)),
                      "phase": str(round(math.pi / 4 * 65536 / (2 * math.pi) / 32))}
