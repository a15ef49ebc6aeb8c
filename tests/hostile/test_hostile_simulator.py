"""The timing simulator against user code that runs inside its look-ups and conversions."""
import gc
import weakref

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora.orvix._simulator import FakeKVXCCore, WaveTimingSimulator, WaveTimingWrapper

from doubles import KernelDouble, raising_property


class Wave:
    def __init__(self, n):
        self.waveform = np.arange(1.0, n + 1)


def play(n, kernel=None):
    return _ir.IRPlayDDRImm(Wave(n), kernel=kernel)


def analysed(instructions):
    kernel = KernelDouble(instructions)
    sim = WaveTimingSimulator(kernel)
    sim.reset()
    sim.analyze()
    return sim


def test_a_list_emptied_by_the_category_test_during_analyze():
    kernel = KernelDouble()

    class Sneaky:
        @property
        def __class__(self):
            kernel.instruction_list.clear()
            return Sneaky

    first = play(2)
    kernel.instruction_list = [first, Sneaky(), play(3), play(4)]
    sim = WaveTimingSimulator(kernel)
    sim.analyze()
    assert sim.actions == [first]


class ShiftingFlag(int):
    """A simulation flag whose test empties the program it belongs to."""

    def __and__(self, other):
        self.victim.clear()
        return int(self) & int(other)


def test_a_flag_that_empties_the_program(capsys):
    odd = play(3)
    sim = analysed([play(2), odd, play(4)])
    flag = ShiftingFlag(0)
    flag.victim = sim.actions
    odd.sim_ir_type = flag
    with pytest.raises(IndexError):
        sim.play_with_trig(0, 0)[0:100]
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_a_flag_that_raises():
    class Bad:
        def __and__(self, other):
            raise ZeroDivisionError("flag")

    odd = play(3)
    odd.sim_ir_type = Bad()
    sim = analysed([odd])
    with pytest.raises(ZeroDivisionError):
        list(sim.kvxc.run())


def test_a_loop_count_that_resets_the_core():
    class Count:
        def __gt__(self, other):
            sim.kvxc.reset([])
            return True

    label = _ir.IRPlaceholder()
    sim = analysed([label, play(2), _ir.IRNativeLoop(Count(), label)])
    walk = sim.kvxc.run()
    next(walk)
    # the core was emptied under the walk: it fails cleanly or ends, never reads freed items
    with pytest.raises((IndexError, ValueError, RuntimeError)):
        list(walk)


def test_a_target_with_a_raising_hash_is_found_by_identity():
    class Label(_ir.IRPlaceholder):
        def __hash__(self):
            raise TypeError("no hash")

        def __eq__(self, other):
            raise TypeError("no eq")

    label = Label()
    sim = analysed([play(2), label, play(3), _ir.IRNativeLoop(2, label)])
    assert [i.duration for i in sim.kvxc.run()] == [2, 3, 3, 0]
    with pytest.raises(TypeError):
        sim.kvxc.jump_target  # building a dict hashes the keys


def test_a_duration_that_indexes_the_view_being_pulled():
    class Greedy(_ir.IRWaitPoints):
        @property
        def duration(self):
            view[0:50]  # beyond what is cached: it would have to pull while the view is pulling
            return 4

    sim = analysed([play(2), Greedy(4), play(2)])
    view = sim.play_with_trig(0, 0)
    with pytest.raises(RuntimeError, match="pulling"):
        view[0:100]
    assert view[0:1].tolist() == [1]  # inside the cache: nothing to pull


def test_sim_data_that_reinitialises_the_view():
    class Resetting(_ir.IRWaitPoints):
        def sim_data(self, *args, **kwargs):
            view.__init__(iter([]))
            return np.zeros(self.points)

    view = WaveTimingWrapper(iter([Resetting(3), play(2)]))
    with pytest.raises(RuntimeError):
        view[0:10]


class JoinedThroughUserCode(_ir.IRWaitPoints):
    """Samples that are no NumPy array, whose slicing runs `during(view)` (set by the test)."""

    during = None

    def sim_data(self, *args, **kwargs):
        hook = self.during

        class Samples(list):
            def __getitem__(self, i):
                hook()
                return list.__getitem__(self, i)

        return Samples([7.0] * self.points)


@pytest.mark.parametrize("reinit, error", [
    (lambda view: view.__init__(iter([])), RuntimeError),
    (lambda view: view.__setstate__(view.__getstate__()), ValueError),
])
def test_a_join_whose_samples_reinitialise_the_view(reinit, error):
    odd, other = JoinedThroughUserCode(4), JoinedThroughUserCode(4)
    odd.during = other.during = lambda: reinit(view)
    view = WaveTimingWrapper(iter([odd, play(2), other]))
    with pytest.raises(error, match="while assembling samples"):
        view[0:10]
    assert sorted(view.wave_cache) == [(0, 4), (4, 6), (6, 10)] and view.wave_pointer == 10
    assert view[4:6].tolist() == [1, 2]  # the view is whole
    reinit(view)  # and may be re-initialised once no request runs
    assert view.wave_pointer in (0, 10)


def test_a_join_whose_samples_read_the_view_again():
    inner = []

    def read_again():
        if not inner:
            inner.append(None)
            inner.append(view[3:6].tolist())

    odd = JoinedThroughUserCode(4)
    odd.during = read_again
    view = WaveTimingWrapper(iter([odd, play(2)]))
    assert view[2:6].tolist() == [7, 7, 1, 2]
    assert inner == [None, [7, 1, 2]]


@pytest.mark.parametrize("samples", [
    np.ones((2, 2)),                   # two-dimensional
    np.ones(1),                        # shorter than the duration
    np.arange(8.0)[::2],               # strided, the right length
    np.ones(4, dtype=">f8"),           # other byte order
    np.ones(4).view(np.matrix),        # a subclass
    "abcd",                            # not an array at all
])
def test_odd_samples_are_joined_by_the_generic_route(samples):
    class Odd(_ir.IRWaitPoints):
        def sim_data(self, *args, **kwargs):
            return samples

    view = WaveTimingWrapper(iter([Odd(4), play(2), Odd(4)]))
    for index in (slice(0, 3), slice(2, 7), slice(-2, 12, 3)):
        try:
            view[index]
        except (TypeError, ValueError):
            pass  # numpy's own refusal of such pieces


def test_positions_with_hostile_conversions():
    class Index:
        def __init__(self, v):
            self.v = v

        def __index__(self):
            view.__init__(iter([]))
            return self.v

    view = WaveTimingWrapper(iter([play(4)]))
    out = view[Index(0):Index(3)]
    assert out.shape == (3,)

    class Raising:
        def __index__(self):
            raise KeyError("index")

    with pytest.raises(KeyError):
        view[0:Raising()]
    with pytest.raises(OverflowError):
        view[0:2**70]
    with pytest.raises(OverflowError):
        view[-(2**63):2**63 - 1]


def test_a_step_whose_comparison_raises():
    class Step:
        def __le__(self, other):
            raise ArithmeticError("step")

    with pytest.raises(ArithmeticError):
        WaveTimingWrapper(iter([play(4)]))[0:4:Step()]


def test_a_sequence_that_changes_when_read():
    class Shrinking(list):
        def __getitem__(self, i):
            item = list.__getitem__(self, i)
            del self[:]
            return item

    core = FakeKVXCCore(None, Shrinking([play(2), play(3)]))
    core.reset()
    assert core.jump_target  # filled from a snapshot
    walk = core.run()
    assert next(walk).duration == 2
    with pytest.raises(IndexError):
        next(walk)  # the sequence emptied itself when its first item was read


def test_items_without_the_simulation_members():
    view = WaveTimingWrapper(iter([object()]))
    with pytest.raises(AttributeError):
        view[0:1]
    with pytest.raises(TypeError):
        WaveTimingWrapper(5)[0:1]


def test_fields_refuse_what_would_break_the_walk():
    core = FakeKVXCCore(None)
    with pytest.raises(OverflowError):
        core.current_pointer = 2**64
    with pytest.raises(TypeError):
        core.trig_line = [1, "2"]
    core.trig_line = [0, 10, 20, 30, 5]
    assert core.trig_line == [0, 10, 20, 30, 5] and core._time_to_next_trig(6) == 4
    core.current_pointer = 2**63 - 1
    core.reset([play(1)])
    assert list(core.run())[0].duration == 1


@pytest.mark.parametrize("state", [None, {}, {"trig_line_runs": [(0, 1, -3)]}, []])
def test_a_bad_state_is_refused(state):
    core = FakeKVXCCore(None)
    with pytest.raises((TypeError, ValueError, KeyError)):
        core.__setstate__(state)


def test_a_kernel_cycle_is_collected():
    kernel = KernelDouble()
    kernel.instruction_list = [play(3, kernel), _ir.IRWaitTrig(kernel=kernel)]
    kernel.simulator = WaveTimingSimulator(kernel)
    kernel.simulator.analyze()
    kernel.view = kernel.simulator.play_with_trig(10, 2)
    kernel.view[0:5]
    ref = weakref.ref(kernel)
    del kernel
    gc.collect()
    assert ref() is None


def test_loop_registers_read_by_the_walk_run_user_code(capsys):
    label = _ir.IRPlaceholder()
    raising = raising_property(_ir.IRNativeLoop, "loop_reg", ZeroDivisionError, "no register")
    sim = analysed([label, play(2), raising(3, label)])
    with pytest.raises(ZeroDivisionError):
        list(sim.kvxc.run())
    assert capsys.readouterr().out == ""  # the walk prints nothing

    class Emptying:
        def __index__(self):
            sim.actions.clear()  # the program the walk reads
            return 1

    label = _ir.IRPlaceholder()
    loop = _ir.IRNativeLoop(3, label)
    sim = analysed([label, play(2), loop])
    loop.loop_reg = Emptying()
    with pytest.raises((IndexError, ValueError, RuntimeError)):
        list(sim.kvxc.run())  # fails cleanly, never reads a freed item


class ResettingIndex:
    """An index whose conversion empties the core's trigger line."""

    def __init__(self, core, value):
        self.core, self.value = core, value

    def __index__(self):
        self.core.reset([])
        return self.value


class ResettingEqual:
    """A list item whose comparison empties the core's trigger line."""

    def __init__(self, core):
        self.core = core

    def __eq__(self, other):
        self.core.reset([])
        return True


def trained_core(cls=FakeKVXCCore):
    core = cls(None)
    core.trig(10, 5)
    core.process_event()
    return core


@pytest.mark.parametrize("read, outcome", [
    (lambda line, c: line[ResettingIndex(c, -1)], IndexError),
    (lambda line, c: line[ResettingIndex(c, 0):4], []),
    (lambda line, c: line[1:ResettingIndex(c, 4):ResettingIndex(c, 1)], []),
    (lambda line, c: line.index(20, ResettingIndex(c, 0)), ValueError),
    (lambda line, c: line == [0, ResettingEqual(c), 20, 30, 40], False),
    (lambda line, c: ResettingEqual(c) in line, True),
    (lambda line, c: line.count(ResettingEqual(c)), 1),
])
def test_trig_line_reads_that_reset_the_core(read, outcome):
    core = trained_core()
    line = core.trig_line
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            read(line, core)
    else:
        assert read(line, core) == outcome
    assert line == [] and core.trig_line is line


class WeakCore(FakeKVXCCore):
    pass


def test_trig_line_outlives_its_core_and_is_collected():
    core = trained_core(WeakCore)
    line = core.trig_line
    ref = weakref.ref(core)
    del core
    gc.collect()
    assert ref() is not None and line == [0, 10, 20, 30, 40]  # the line keeps its core
    del line
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("pointer, outcome", [
    (-(2**63), [0.0, 0.0]),          # samples laid far before the play's start: zeros at its start
    (-3, [4.0, 1.0]),                # the first play lies at -3 .. 0, the second from 1
    (2**63 - 2, OverflowError),      # a play of 4 samples would pass the time range
])
def test_a_restored_wave_pointer_anywhere_in_range(pointer, outcome):
    view = WaveTimingWrapper(iter([play(4), play(4)]))
    view.__setstate__({**view.__getstate__(), "wave_pointer": pointer})
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            view[0:2]
    else:
        assert view[0:2].tolist() == outcome
        keys = sorted(view.wave_cache)
        assert keys[0][0] == pointer and all(a[1] == b[0] for a, b in zip(keys, keys[1:]))


class IndexThat:
    """An integer whose __index__ runs `action` first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __index__(self):
        self.action()
        return self.value


@pytest.mark.parametrize("action", [
    lambda view: view.__init__(iter([play(2)])),
    lambda view: view[0:3],
    lambda view: view.__setstate__({**view.__getstate__(), "segments": []}),
])
def test_a_saved_segment_bound_that_uses_the_view(action):
    view = WaveTimingWrapper(iter([play(4)]))
    view[0:1]
    state = view.__getstate__()
    bound = IndexThat(0, lambda: action(view))
    view.__setstate__({**state, "segments": [(bound, 4, state["segments"][0][2]), (6, 8, None)],
                       "generated_end": 8})
    assert sorted(view.wave_cache) == [(0, 4), (6, 8)]
    assert view[2:9].tolist() == [3.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize("member", ["process_event", "_time_to_next_trig"])
def test_trigger_members_set_on_the_instance_that_change_the_core(member, capsys):
    class Core(FakeKVXCCore):
        pass

    core = Core(WaveTimingSimulator(KernelDouble([])), [play(2), _ir.IRWaitTrig(), play(3)])
    core.reset()
    core.trig(10, 2)

    def hostile(*args):
        del core.__dict__[member]   # the next step uses the class's own member again
        core.sequence = [play(2)]   # and the program is shorter than the walk thinks
        core.reset()
        return 4

    setattr(core, member, hostile)
    walk = core.run()
    with pytest.raises(IndexError) as info:
        list(walk)
    assert capsys.readouterr().out == ""  # the walk prints nothing
    assert member not in core.__dict__
    core.reset()
    core.trig(10, 2)
    assert [i.duration for i in core.run()] == [2]
