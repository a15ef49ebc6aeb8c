"""The simulator front: collecting a kernel's simulation instructions, playing them, the classes' conventions."""
import copy
import inspect
import pickle

import numpy as np
import pytest

from velmora.orvix import _ir, _simulator
from velmora.orvix._simulator import BaseSimulator, SimulatorMeta, WaveTimingSimulator, WaveTimingWrapper

from doubles import KernelDouble


def test_analyze_keeps_the_simulation_instructions_in_order(prog, simulate, kernel):
    a, b = prog.play(3), prog.play(4)
    sim = simulate([_ir.IRNop(kernel=kernel), a, _ir.IRStop(kernel=kernel), b])
    assert sim.actions == [a, b] and sim.actions[0] is a
    assert sim.kvxc.sequence is sim.actions


def test_analyze_twice_doubles_the_program(prog, simulate):
    a = prog.play(3)
    sim = simulate([a])
    sim.analyze()
    assert sim.actions == [a, a]
    assert sim.play_with_trig(0, 0)[0:10].tolist() == [1, 2, 3, 1, 2, 3, 0, 0, 0, 0]


def test_reset_empties_the_program(prog, simulate):
    sim = simulate([prog.play(3)])
    actions = sim.actions
    sim.reset()
    assert sim.actions is actions and actions == [] and sim.kvxc.sequence == []


def test_a_replay_after_the_end_reads_zeros(prog, simulate):
    sim = simulate([prog.play(3)])
    assert sim.play_with_trig(0, 0)[0:4].tolist() == [1, 2, 3, 0]
    again = sim.play_with_trig(0, 0)
    assert not again[0:4].any()
    sim.reset()
    sim.analyze()
    assert sim.play_with_trig(0, 0)[0:4].tolist() == [1, 2, 3, 0]


def test_views_of_one_simulator_share_the_core(prog, simulate):
    sim = simulate([prog.play(3), prog.play(3), prog.play(3)])
    first, second = sim.play_with_trig(0, 0), sim.play_with_trig(0, 0)
    first[0:4]  # the first walk now holds the second play
    assert second[0:2].tolist() == [4, 5]  # the second view starts where the core stands


@pytest.mark.parametrize("period, num, line", [(640.9, 3.7, [0, 640, 1280]), (np.int64(5), True, [0]),
                                               (np.float32(2.5), np.int32(2), [0, 2])])
def test_play_converts_numbers(prog, simulate, period, num, line):
    sim = simulate([prog.wait_trig(), prog.play(1)])
    sim.play_with_trig(period, num)[0:1]
    assert sim.kvxc.trig_line == line


@pytest.mark.parametrize("method", ["play_with_trig", "capture_with_trig"])
@pytest.mark.parametrize("args, name", [(("100", 2), "period"), ((100, None), "num"), ((1j, 2), "period")])
def test_play_refuses_what_is_no_number(simulate, method, args, name):
    sim = simulate([])
    sim.kvxc.trig(7, 7)
    with pytest.raises(TypeError, match=f"'{name}' must be int"):
        getattr(sim, method)(*args)
    assert (sim.kvxc.trig_period, sim.kvxc.trig_num) == (7, 7)


def test_play_fails_on_numbers_without_an_integer_value(simulate):
    with pytest.raises(ValueError):
        simulate([]).play_with_trig(float("nan"), 1)
    with pytest.raises(OverflowError):
        simulate([]).play_with_trig(1, float("inf"))


def test_capture_does_nothing(prog, simulate):
    sim = simulate([prog.play(3)])
    assert sim.capture_with_trig(100, 2) is None
    assert (sim.kvxc.trig_num, sim.kvxc.trig_line) == (0, [])


def test_play_on_a_new_simulator(kernel):
    view = WaveTimingSimulator(kernel).play_with_trig(10, 1)
    assert type(view) is WaveTimingWrapper
    with pytest.raises(ValueError, match="Sequence is empty or not defined"):
        view[0:1]


def test_analyze_errors_pass_to_the_caller(prog):
    a = prog.play(1)

    class Exploding(list):
        def __iter__(self):
            yield a
            raise KeyError("gone")

    kernel = KernelDouble()
    kernel.instruction_list = Exploding()
    sim = WaveTimingSimulator(kernel)
    with pytest.raises(KeyError):
        sim.analyze()
    assert sim.actions == [a] and sim.kvxc.jump_target == {}
    with pytest.raises(AttributeError):
        WaveTimingSimulator(object()).analyze()


def test_the_classes(kernel):
    assert type(SimulatorMeta) is type and issubclass(SimulatorMeta, type)
    assert type(BaseSimulator) is SimulatorMeta and type(WaveTimingSimulator) is SimulatorMeta
    assert WaveTimingSimulator.__mro__ == (WaveTimingSimulator, BaseSimulator, object)
    base = BaseSimulator(kernel, speed=3)
    assert base.kernel is kernel and base.reset() is None and base.analyze() is None
    sim = WaveTimingSimulator(kernel=kernel, anything=1)
    assert sim.kernel is kernel and sim.actions == [] and sim.kvxc.simulator is sim
    for cls in (SimulatorMeta, BaseSimulator, WaveTimingSimulator):
        assert cls.__module__ == _simulator.__name__ and cls.__qualname__ == cls.__name__ and cls.__doc__
    for cls in (BaseSimulator, WaveTimingSimulator):
        assert str(inspect.signature(cls)) == "(kernel, **options)"
        assert cls.__init__.__qualname__ == cls.__name__ + ".__init__" and cls.__init__.__doc__
    assert str(inspect.signature(WaveTimingSimulator.play_with_trig)) == "(self, /, period, num)"


def test_a_subclass_takes_part(prog, simulate):
    calls = []

    class Recording(WaveTimingSimulator):
        def __init__(self, kernel, **options):
            super().__init__(kernel, **options)
            calls.append("init")

        def reset(self):
            calls.append("reset")
            super().reset()

    class Base(BaseSimulator):
        def reset(self):
            calls.append("base reset")

    class Both(WaveTimingSimulator, Base):
        pass

    sim = simulate([prog.play(2)], cls=Recording)
    assert calls == ["init", "reset"] and sim.play_with_trig(0, 0)[0:2].tolist() == [1, 2]
    simulate([prog.play(2)], cls=Both)
    assert calls[-1] == "base reset"  # the front's reset calls the next reset of the instance's order


def test_simulators_copy_like_plain_objects(kernel):
    sim = WaveTimingSimulator(kernel)
    shallow = copy.copy(sim)
    assert shallow.kvxc is sim.kvxc and shallow.actions is sim.actions
    kernel.instruction_list = []
    deep = pickle.loads(pickle.dumps(WaveTimingSimulator(None)))
    assert deep.kvxc.simulator is deep and deep.actions == []
