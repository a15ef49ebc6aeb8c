"""Class layout of the wait, trigger, play, waveform-memory, capture and judgement instructions."""
import abc
import copy
from types import SimpleNamespace

import numpy as np
import pytest

from velmora.orvix import _ir

W = SimpleNamespace(waveform=np.zeros(4), step=32768, offset=0)
ENV = SimpleNamespace(envelope_type="ndarray", envelope_slice=slice(0, 2, 1))

# class, its bases in order, constructor arguments, fields set by the constructor (in order, after
# the IR base fields), sim_ir_type (None for classes outside SimulationIR), wait_time settable
CLASSES = [
    ("IRNop", ["PreIR"], (), [], None, False),
    ("IRStop", ["FixIR"], (), [], None, False),
    ("IRWait", ["FixIR", "SimulationIR"], (1e-6,), ["sim_ir_type", "width"], 0, False),
    ("IRWaitPoints", ["FixIR", "SimulationIR"], (5,), ["sim_ir_type", "points"], 0, False),
    ("IRDelay", ["FixIR"], (1e-6,), ["width"], None, False),
    ("IRAdd", ["ReconstitutionIR"], (), [], None, False),
    ("IRWaitDDR", ["OverlapIR"], (), [], None, False),
    ("IRWaitTrig", ["UnfixIR", "SimulationIR"], (),
     ["sim_ir_type", "ir_sub", "irhead", "trig_source", "_wait_time"], 1, True),
    ("IRTriggerConfigure", ["HalfPreIR", "OverlapIR", "SimulationIR"], (0, 8e-7, 1, 2e-4, "CH1"),
     ["sim_ir_type", "DIR", "offset", "trigger_width", "shots", "period", "chs", "_wait_time"], 0, True),
    ("IRTrigger", ["HalfPreIR", "OverlapIR", "SimulationIR"], ("CH1", "CH2"),
     ["sim_ir_type", "args", "DIR", "_wait_time"], 0, True),
    ("IRPlayImm", ["FixIR", "SimulationIR"], (0, ENV, 1, 0, 0, 0),
     ["sim_ir_type", "frame", "freq", "amp", "bias", "envelope", "phase", "envelope_type"], 0, False),
    ("IRPlaycImm", ["FixIR", "SimulationIR"], (0, ENV, 1, 0, 0, 0),
     ["sim_ir_type", "frame", "freq", "amp", "bias", "envelope", "phase", "envelope_type"], 0, False),
    ("IRLoadDDRImm", ["OverlapIR"], (W,), ["wave", "b_width", "fifo_id"], None, False),
    ("IRPlayDDRImm", ["FixIR", "LoadDDRIR", "SimulationIR"], (W,),
     ["sim_ir_type", "wait_trig", "b_width", "mode", "wave", "wave_delay", "fifo_id", "trig_source", "pre_load"],
     0, False),
    ("IRCapture", ["FixIR", "SimulationIR"], ([0], 1e-6, 0, 1e-6),
     ["sim_ir_type", "fre", "acq_width", "delay_width", "play_width", "para"], 0, False),
    ("IRProt", ["PreIR"], ([0], 1j), ["fre", "rotation_real", "rotation_imag"], None, False),
    ("IRPth", ["PreIR"], ([0], 3), ["fre", "threshold"], None, False),
]

BASE_FIELDS = ["tag", "real_wait_time", "line", "kernel", "index_map"]


@pytest.mark.parametrize("name, bases, args, fields, sim_type, settable", CLASSES, ids=[c[0] for c in CLASSES])
def test_class_layout(name, bases, args, fields, sim_type, settable):
    cls = getattr(_ir, name)
    assert [b.__name__ for b in cls.__bases__] == bases
    mro = [c.__name__ for c in cls.__mro__]
    assert mro[:len(bases) + 3] == [name] + bases + ["IRBase", "GenTagMixin"]
    assert abc.ABC in cls.__mro__ and mro[-1] == "object"
    assert name in _ir.__all__

    kernel = SimpleNamespace(compile_params={}, instr_target_map={})
    ir = cls(*args, kernel=kernel, line=9)
    assert list(vars(ir)) == BASE_FIELDS + fields
    assert ir.kernel is kernel and ir.line == 0 and ir.index_map == {}
    assert len(ir.tag) == 10 and int(ir.tag, 16) >= 0
    if sim_type is None:
        assert not isinstance(ir, _ir.SimulationIR)
    else:
        assert ir.sim_ir_type == sim_type and type(ir.sim_ir_type) is _ir.SimulationIR.SimIRType
    if settable:
        ir.wait_time = 13
        assert ir.wait_time == 13
    else:
        with pytest.raises(AttributeError):
            ir.wait_time = 13
    with pytest.raises(AttributeError):
        ir.overhead = 1
    # a shallow copy keeps the class and every field object
    twin = copy.copy(ir)
    assert type(twin) is cls and vars(twin) == vars(ir) and str(twin) == str(ir)


@pytest.mark.parametrize("name", ["IRNop", "IRStop", "IRAdd", "IRWaitDDR", "IRWaitTrig"])
def test_keyword_only_classes_refuse_positional_arguments(name):
    with pytest.raises(TypeError):
        getattr(_ir, name)(1)


@pytest.mark.parametrize("name, args", [
    ("IRWait", ()), ("IRWait", (1, 2)), ("IRDelay", ()), ("IRWaitPoints", ()), ("IRTriggerConfigure", (0, 0, 1, 0)),
    ("IRPlayImm", (0, ENV, 1, 0, 0)), ("IRLoadDDRImm", ()), ("IRPlayDDRImm", (W, 1)), ("IRCapture", ([0], 0, 0)),
    ("IRCapture", ([0], 0, 0, 0, 1, 1, 1, 1, 1)), ("IRProt", ([0],)), ("IRPth", ([0], 1, 2)),
])
def test_argument_count_errors(name, args):
    with pytest.raises(TypeError):
        getattr(_ir, name)(*args)


def test_only_three_classes_define_their_own_wait_time_setter():
    settable = {c[0] for c in CLASSES if c[5]}
    assert settable == {"IRWaitTrig", "IRTriggerConfigure", "IRTrigger"}


def test_overridden_text_and_timing_in_a_subclass():
    class Marked(_ir.IRNop):
        def _pack_cmd(self):
            return "nop ; filler"

        @property
        def wait_time(self):
            return 7

    class Late(_ir.IRWait):
        @property
        def wait_time(self):
            return 2.9

    ir = Marked()
    assert (str(ir), len(ir), ir.wait_time, ir.overhead) == ("nop ; filler", 12, 7, 1)
    assert f"{ir:>14}" == "  nop ; filler"
    assert repr(ir) == f"<Marked: {ir.tag}>: nop ; filler"
    # duration of a wait comes from its own formula, not from wait_time
    late = Late(1.2e-7)
    assert late.wait_time == 2.9 and late.duration == 960
