"""The sequencer core model: the walk against the trigger line, loops, jumps, labels and its errors."""
import copy
import itertools
import pickle
import random
import types

import pytest

from velmora.orvix import _ir, _simulator
from velmora.orvix._simulator import FakeKVXCCore, MissingTriggerError

from sim_support import walk_log


def test_waits_land_on_the_next_trigger(prog, simulate):
    sim = simulate([prog.play(64), prog.wait_trig(), prog.play(64)])
    assert walk_log(sim, 1000, 2) == [("IRPlayDDRImm", 64, 0), ("IRWaitPoints", 936, 64), ("IRPlayDDRImm", 64, 1000)]
    core = sim.kvxc
    assert (core.clock_count, core.idle, core.current_pointer) == (1064, True, 3)


def test_a_made_wait_belongs_to_the_kernel(prog, simulate, kernel):
    sim = simulate([prog.wait_trig()])
    sim.kvxc.trig(10, 1)
    (wait,) = list(sim.kvxc.run())
    assert type(wait) is _ir.IRWaitPoints and wait.kernel is kernel and wait.points == 0
    assert wait.sim_ir_type == _ir.SimulationIR.SimIRType.NORMAL


@pytest.mark.parametrize("program, period, num, expected", [
    # a wait first, with a train starting at 0
    (lambda p: [p.wait_trig(), p.play(8)], 100, 1, [("IRWaitPoints", 0, 0), ("IRPlayDDRImm", 8, 0)]),
    # two waits with nothing between them wait for the same trigger
    (lambda p: [p.play(8), p.wait_trig(), p.wait_trig(), p.play(8)], 100, 2,
     [("IRPlayDDRImm", 8, 0), ("IRWaitPoints", 92, 8), ("IRWaitPoints", 0, 100), ("IRPlayDDRImm", 8, 100)]),
    # a trigger exactly at the clock counts, with distance 0
    (lambda p: [p.play(100), p.wait_trig(), p.play(1)], 100, 2,
     [("IRPlayDDRImm", 100, 0), ("IRWaitPoints", 0, 100), ("IRPlayDDRImm", 1, 100)]),
    # labels hand out nothing
    (lambda p: [p.label(), p.play(4), p.label()], 0, 0, [("IRPlayDDRImm", 4, 0)]),
])
def test_walks(prog, simulate, program, period, num, expected):
    assert walk_log(simulate(program(prog)), period, num) == expected


@pytest.mark.parametrize("period, num", [(1000, 0), (10, 1)])
def test_a_wait_without_a_trigger_fails_the_walk(prog, simulate, capsys, period, num):
    sim = simulate([prog.play(64), prog.wait_trig(), prog.play(64)])
    sim.kvxc.trig(period, num)
    walk = sim.kvxc.run()
    next(walk)
    with pytest.raises(MissingTriggerError) as info:
        next(walk)
    assert info.value.__cause__ is None and isinstance(info.value, RuntimeError)
    assert str(info.value).startswith("The kernel waits for a trigger at sample 64 or later, which the view was "
                                      "not given: ")
    assert capsys.readouterr().out == ""  # the walk prints nothing
    # the walk is over; the position stays on the wait
    assert list(walk) == []
    assert (sim.kvxc.current_pointer, sim.kvxc.clock_count, sim.kvxc.idle) == (1, 64, False)


def test_a_failed_wait_continues_with_a_new_train(prog, simulate, capsys):
    label = prog.label()
    sim = simulate([label, prog.wait_trig(), prog.play(64), prog.jump(label)])
    core = sim.kvxc
    core.trig(1000, 3)
    walk = core.run()
    starts = []
    with pytest.raises(RuntimeError):
        for instr in walk:
            if isinstance(instr, _ir.IRPlayDDRImm):
                starts.append(core.clock_count)
    assert starts == [0, 1000, 2000]
    assert (core.current_pointer, core.clock_count) == (1, 2064)
    capsys.readouterr()
    core.trig(1000, 3)
    walk = core.run()
    first, second = next(walk), next(walk)
    assert core.trig_line == [0, 1000, 2000, 2000, 3000, 4000]
    assert (type(first).__name__, first.duration) == ("IRWaitPoints", 936)
    assert isinstance(second, _ir.IRPlayDDRImm) and core.clock_count == 3000


def test_train_scheduling(prog, simulate):
    sim = simulate([prog.play(10), prog.wait_trig(), prog.play(10), prog.wait_trig(), prog.play(10)])
    core = sim.kvxc
    core.trig(500, 5)
    core.trig(100, 2)  # only the last call before a walk counts
    walk = core.run()
    next(walk)
    assert core.trig_line == [0, 100]
    core.trig(50, 2)  # a call while the walk stands still is laid out at its next step
    next(walk)
    assert core.trig_line == [0, 100, 100, 150]
    assert core.trig_num == 0


def test_trig_truncates_numbers_and_refuses_the_rest():
    core = FakeKVXCCore(None)
    core.trig(100.9, 2.7)
    assert (core.trig_period, core.trig_num) == (100, 2)
    core.process_event()
    assert core.trig_line == [0, 100]
    with pytest.raises(TypeError, match="period"):
        core.trig("100", 2)
    with pytest.raises(TypeError, match="num"):
        core.trig(100, None)
    assert (core.trig_period, core.trig_num) == (100, 0)


def test_a_long_train_costs_nothing_up_front():
    core = FakeKVXCCore(None)
    core.trig(7, 10**10)
    core.process_event()
    assert core._time_to_next_trig(0) == 0
    assert core._time_to_next_trig(7 * 10**9 + 3) == 4
    assert core._time_to_next_trig(7 * (10**10 - 1)) == 0
    assert core._time_to_next_trig(7 * (10**10 - 1) + 1) is None


def test_distance_to_the_next_trigger_scans_the_line_in_order():
    # trains with negative, zero and positive periods, each starting at the last time laid out
    rng = random.Random(7)
    core = FakeKVXCCore(None)
    for _ in range(12):
        core.trig(rng.choice([-9, -1, 0, 3, 10, 25]), rng.randint(-1, 6))
        core.process_event()
    line = core.trig_line
    for clock in range(0, max(line) + 3):
        expected = next((t - clock for t in line if clock <= t), None)
        assert core._time_to_next_trig(clock) == expected, clock


@pytest.mark.parametrize("clock", [-1, -4, -95, -10**6, -(2**63)])
def test_a_negative_clock_counts_to_the_first_trigger_after_it(clock):
    core = FakeKVXCCore(None)
    core.trig_line = [30, 10, 50, 2**63 - 1]
    line = list(core.trig_line)
    assert core._time_to_next_trig(clock) == next(t - clock for t in line if clock <= t)
    core.clock_count = clock
    assert core.clock_count == clock and pickle.loads(pickle.dumps(core)).clock_count == clock


def test_a_walk_from_a_negative_clock(prog, simulate, capsys):
    sim = simulate([prog.wait_trig(), prog.play(4), prog.wait_trig(), prog.play(4)])
    sim.kvxc.clock_count = -50
    assert walk_log(sim, 100, 2) == [("IRWaitPoints", 50, -50), ("IRPlayDDRImm", 4, 0),
                                     ("IRWaitPoints", 96, 4), ("IRPlayDDRImm", 4, 100)]
    # a wait whose length passes the simulator's range fails the walk instead of wrapping round
    sim.kvxc.reset()
    sim.kvxc.trig_line = [2**63 - 1]
    sim.kvxc.clock_count = -1
    with pytest.raises(OverflowError, match="passes the simulator's time range"):
        next(sim.kvxc.run())
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_a_train_past_the_time_range_fails_cleanly():
    core = FakeKVXCCore(None)
    core.trig(2**62, 3)
    with pytest.raises(OverflowError):
        core.process_event()
    assert core.trig_line == [] and core.trig_num == 3


@pytest.mark.parametrize("count, passes", [(3, 3), (2, 2), (1, 1), (0, 1), (-1, 1)])
def test_loop_passes(prog, simulate, count, passes):
    label = prog.label()
    body = prog.play(64)
    loop = prog.loop(count, label)
    sim = simulate([label, body, loop])
    log = walk_log(sim, 0, 0)
    assert [name for name, _, _ in log] == ["IRPlayDDRImm"] * passes + ["IRNativeLoop"]
    assert sim.kvxc.clock_count == 64 * passes


def test_a_kernel_loop_of_n_passes(prog, simulate):
    # one copy of the body, the label, the body again and a loop with count n - 1
    label = prog.label()
    first, again = prog.play(5), prog.play(5)
    sim = simulate([first, label, again, prog.loop(3, label)])
    assert [n for n, _, _ in walk_log(sim, 0, 0)].count("IRPlayDDRImm") == 4


def test_nested_loops_share_one_counter(prog, simulate):
    outer, inner = prog.label(), prog.label()
    sim = simulate([outer, inner, prog.play(10), prog.loop(2, inner), prog.loop(2, outer)])
    sim.kvxc.trig(0, 0)
    walk = sim.kvxc.run()
    names = [type(i).__name__ for i in itertools.islice(walk, 30)]
    # the inner exit sets the counter back to 1, so the outer loop always sends the walk back
    assert names[:7] == ["IRPlayDDRImm", "IRPlayDDRImm", "IRNativeLoop"] + ["IRPlayDDRImm", "IRNativeLoop"] * 2
    assert len(names) == 30


def nest(p, counts, registers):
    """Loops nested in the order of `counts` around one play of 10 samples, each on its register."""
    labels = [p.label() for _ in counts]
    loops = [p.loop(c, lb, reg) for c, lb, reg in zip(counts, labels, registers)]
    return labels + [p.play(10)] + loops[::-1]


@pytest.mark.parametrize("counts, registers, plays", [
    ((2, 2), (0, 1), 4),
    ((3, 4), (0, 1), 12),
    ((2, 2, 2), (0, 1, 2), 8),
    ((2, 3, 1, 2), (0, 1, 2, 3), 12),
    ((2, 3), (3, 0), 6),     # any two registers
    ((1, 5), (0, 1), 5),
])
def test_loops_on_their_own_registers_nest_and_end(prog, simulate, counts, registers, plays):
    sim = simulate(nest(prog, counts, registers))
    names = [type(i).__name__ for i in itertools.islice(sim.kvxc.run(), 1000)]  # bounded: a walk may never end
    assert names.count("IRPlayDDRImm") == plays and names[-1] == "IRNativeLoop"
    assert sim.kvxc.clock_count == 10 * plays and sim.kvxc.idle


def test_a_loop_after_a_nested_pair_starts_from_a_fresh_counter(prog, simulate):
    items = nest(prog, (2, 3), (0, 1))
    label = prog.label()
    sim = simulate(items + [label, prog.play(10), prog.loop(3, label)])
    names = [type(i).__name__ for i in itertools.islice(sim.kvxc.run(), 1000)]
    assert names.count("IRPlayDDRImm") == 6 + 3 and sim.kvxc.idle


def test_nested_loops_without_time_on_their_own_registers_end(prog, simulate):
    outer, inner = prog.label(), prog.label()
    sim = simulate([prog.play(4), outer, inner, prog.loop(2, inner, 1), prog.loop(2, outer)])
    assert [name for name, _, _ in walk_log(sim, 0, 0)] == ["IRPlayDDRImm"] + ["IRNativeLoop"] * 3


def test_a_loop_without_a_register_counts_on_register_0(prog, simulate):
    items = nest(prog, (2, 2), (0, 1))
    del items[-2].loop_reg  # the inner loop: now on the outer loop's register
    sim = simulate(items)
    names = [type(i).__name__ for i in itertools.islice(sim.kvxc.run(), 30)]
    assert len(names) == 30  # the shared counter never lets the outer loop end


@pytest.mark.parametrize("reg", [4, -1, 2 ** 70])
def test_a_loop_register_outside_0_to_3_fails_the_walk(prog, simulate, capsys, reg):
    items = nest(prog, (2,), (0,))
    items[-1].loop_reg = reg
    sim = simulate(items)
    with pytest.raises(ValueError, match=f"Invalid loop register {reg}: the sequencer has loop registers 0 to 3"):
        list(sim.kvxc.run())
    assert capsys.readouterr().out == ""  # the walk prints nothing


@pytest.mark.parametrize("make", [
    lambda p: [p.play(4), p.jump(p.label())],
    lambda p: [p.play(4), p.loop(2, p.label())],
    lambda p: [p.play(4), p.jump(None)],
])
def test_targets_outside_the_program(prog, simulate, capsys, make):
    sim = simulate(make(prog))
    walk = sim.kvxc.run()
    next(walk)
    with pytest.raises(ValueError, match="^Invalid jump target$"):
        next(walk)
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_walk_start_errors(prog, capsys):
    core = FakeKVXCCore(None)
    walk = core.run()  # nothing happens before the first request
    with pytest.raises(ValueError, match="^Sequence is empty or not defined$"):
        next(walk)
    core = FakeKVXCCore(None, [prog.play(3)])
    with pytest.raises(ValueError, match="^Jump target is empty or not defined$"):
        next(core.run())
    core.reset()
    core.current_pointer = -1
    with pytest.raises(ValueError, match="^Invalid current_pointer or sequence length$"):
        next(core.run())
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_a_finished_walk_leaves_nothing_for_the_next(prog, simulate):
    sim = simulate([prog.play(3)])
    assert len(list(sim.kvxc.run())) == 1
    assert list(sim.kvxc.run()) == []


def test_two_walks_share_the_position(prog, simulate):
    sim = simulate([prog.play(3), prog.play(4), prog.play(5)])
    a, b = sim.kvxc.run(), sim.kvxc.run()
    assert next(a).duration == 3
    assert next(b).duration == 3  # b starts where the core stands: a has not moved on yet
    assert next(a).duration == 4


def test_reset_keeps_a_pending_train_and_rewinds(prog, simulate):
    sim = simulate([prog.wait_trig(), prog.play(5)])
    core = sim.kvxc
    core.trig(10, 3)
    list(core.run())
    core.trig(40, 2)
    core.reset()
    assert (core.trig_line, core.current_pointer, core.clock_count, core.idle) == ([], 0, 0, False)
    core.current_pointer = 0
    list(core.run())
    assert core.trig_line == [0, 40]


def test_reset_fills_the_jump_map_afresh(prog):
    old_label = prog.label()
    core = FakeKVXCCore(None, [old_label, prog.play(1)])
    core.reset()
    assert core.jump_target[old_label] == 0
    core.reset([prog.play(1), prog.jump(old_label)])
    assert old_label not in core.jump_target
    walk = core.run()
    next(walk)
    with pytest.raises(ValueError, match="Invalid jump target"):
        next(walk)


def test_an_object_twice_keeps_its_later_position(prog):
    label = prog.label()
    core = FakeKVXCCore(None, [label, prog.play(1), label])
    core.reset()
    assert core.jump_target == {label: 2, core.sequence[1]: 1}


def test_kept_state(prog):
    core = FakeKVXCCore("owner", [prog.play(1)])
    assert core.cache.dtype.name == "uint32" and core.cache.shape == (10240,) and not core.cache.any()
    assert core.registers.shape == (16,) and core.native_loop_reg == [0, 0, 0, 0]
    assert (core.event_queue, core.time_line_num, core.simulator) == ([], 1, "owner")
    core.cache[3] = 9
    queue = core.event_queue
    queue.append("x")
    core.reset()
    assert not core.cache.any() and queue == [] and core.event_queue is queue


# ---- walks that would never end ----

@pytest.mark.parametrize("make", [
    pytest.param(lambda p: (lambda l: [l, p.jump(l)])(p.label()), id="polling header"),
    pytest.param(lambda p: (lambda l: [p.play(4), l, p.jump(l)])(p.label()), id="jump to a label after a play"),
    pytest.param(lambda p: (lambda j: (setattr(j, "target", j), [p.play(4), j])[1])(p.jump(None)),
                 id="jump to itself"),
    pytest.param(lambda p: (lambda o, i: [p.play(4), o, i, p.loop(2, i), p.loop(2, o)])(p.label(), p.label()),
                 id="nested loops without time"),
    pytest.param(lambda p: (lambda l: [l, p.silence(0), p.jump(l)])(p.label()), id="zero-duration cycle"),
    pytest.param(lambda p: (lambda l: [l, p.wait_trig(), p.jump(l)])(p.label()), id="waits on one trigger"),
    pytest.param(lambda p: (lambda l: [p.play(2), l, p.loop(float("inf"), l)])(p.label()), id="endless empty loop"),
    pytest.param(lambda p: (lambda a, b: [p.play(2), a, p.loop(10**15, b), p.play(4), b, p.loop(10**15, a)])(
        p.label(), p.label()), id="loops that send each other back"),
])
def test_a_walk_without_progress_fails(prog, simulate, capsys, make):
    sim = simulate(make(prog))
    sim.kvxc.trig(100, 1)
    with pytest.raises(RuntimeError, match="no progress") as info:
        list(sim.kvxc.run())
    assert capsys.readouterr().out == ""  # the walk prints nothing


@pytest.mark.parametrize("flag", ["BRANCH", "JUMP"])
def test_a_flag_no_rule_handles_fails(prog, simulate, capsys, flag):
    odd = prog.silence(3)
    odd.sim_ir_type = getattr(_ir.SimulationIR.SimIRType, flag)
    sim = simulate([prog.play(2), odd, prog.play(2)])
    walk = sim.kvxc.run()
    next(walk)
    with pytest.raises(RuntimeError, match="no progress"):
        next(walk)


def test_a_finite_loop_without_time_is_no_error(prog, simulate):
    label = prog.label()
    sim = simulate([label, prog.loop(10**15, label), prog.play(3)])
    assert walk_log(sim, 0, 0) == [("IRNativeLoop", 0, 0), ("IRPlayDDRImm", 3, 0)]


def test_an_endless_loop_with_time_is_read_as_far_as_asked(prog, simulate):
    label = prog.label()
    sim = simulate([label, prog.play(3), prog.jump(label)])
    assert len(list(itertools.islice(sim.kvxc.run(), 1000))) == 1000
    assert sim.kvxc.clock_count == 999 * 3


def test_a_negative_duration_fails_the_walk(prog, simulate, capsys):
    class Backwards(_ir.IRWaitPoints):
        @property
        def duration(self):
            return -5

    sim = simulate([prog.play(2), Backwards(1), prog.play(2)])
    walk = sim.kvxc.run()
    next(walk), next(walk)
    with pytest.raises(ValueError, match="Negative duration -5"):
        next(walk)
    assert sim.kvxc.clock_count == 2
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_a_sequence_shortened_under_a_walk(prog, simulate, capsys):
    sim = simulate([prog.play(2), prog.play(2), prog.play(2)])
    walk = sim.kvxc.run()
    next(walk)
    del sim.actions[1:]
    with pytest.raises(IndexError):
        next(walk)
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_an_instruction_error_is_passed_on_and_nothing_printed(prog, simulate, capsys):
    class Broken(_ir.IRWaitPoints):
        @property
        def duration(self):
            raise KeyError("da_srate")

    sim = simulate([prog.play(2), Broken(1), prog.play(2)])
    walk = sim.kvxc.run()
    assert next(walk) is sim.actions[0]
    with pytest.raises(KeyError) as info:
        next(walk), next(walk)
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_the_walk_uses_a_subclass_s_trigger_members(prog):
    calls = []

    class Core(FakeKVXCCore):
        def process_event(self):
            calls.append("event")
            super().process_event()

        def _time_to_next_trig(self, clock_count):
            calls.append(clock_count)
            return 7

    core = Core(types.SimpleNamespace(kernel=None), [prog.play(2), prog.wait_trig()])
    core.reset()
    assert [i.duration for i in core.run()] == [2, 7]
    assert calls == ["event", "event", 2]


def test_the_walk_uses_trigger_members_set_on_the_instance(prog):
    class Core(FakeKVXCCore):
        pass

    calls = []
    core = Core(types.SimpleNamespace(kernel=None), [prog.play(2), prog.wait_trig()])
    core.reset()
    core.process_event = lambda: calls.append("event")
    core._time_to_next_trig = lambda clock_count: calls.append(clock_count) or 5
    assert [i.duration for i in core.run()] == [2, 5]
    assert calls == ["event", "event", 2]


def test_a_copied_core_walks_on_its_own(prog, simulate):
    sim = simulate([prog.play(2), prog.wait_trig(), prog.play(3)])
    core = sim.kvxc
    core.trig(100, 2)
    walk = core.run()
    next(walk)
    clone = copy.copy(core)
    assert clone.sequence is core.sequence and clone.jump_target == core.jump_target
    assert [i.duration for i in clone.run()] == [2, 98, 3]  # the clone goes on from the same place
    assert (core.current_pointer, clone.current_pointer, core.clock_count) == (0, 3, 0)


@pytest.mark.parametrize("clone", [copy.deepcopy, lambda c: pickle.loads(pickle.dumps(c))])
def test_the_core_state_survives_deep_copies_and_pickles(clone):
    core = FakeKVXCCore("owner", [])
    core.trig(5, 3)
    core.process_event()
    core.trig(100, 10**12)
    core.clock_count, core.current_pointer = 7, 2
    other = clone(core)
    assert type(other) is FakeKVXCCore
    for name in ("simulator", "sequence", "trig_line", "trig_period", "trig_num", "clock_count", "current_pointer",
                 "time_line_num", "idle", "native_loop_reg", "event_queue"):
        assert getattr(other, name) == getattr(core, name), name
    assert (other.cache == core.cache).all() and other.cache is not core.cache


class TaggedCore(FakeKVXCCore):
    pass


def test_a_subclassed_core_copies_with_its_own_fields():
    core = TaggedCore(None)
    core.note = ["kept"]
    core.trig(3, 2)
    for other in (copy.deepcopy(core), pickle.loads(pickle.dumps(core))):
        assert type(other) is TaggedCore and other.note == ["kept"] and other.trig_num == 2


def test_the_walk_is_not_reentrant(prog):
    core = FakeKVXCCore(None)

    class Greedy(_ir.IRWaitPoints):
        @property
        def duration(self):
            return len(list(walk))

    core.reset([Greedy(1), prog.play(1)])
    walk = core.run()
    next(walk)
    with pytest.raises(ValueError, match="already executing"):
        next(walk)


def test_the_core_names_and_signatures():
    import inspect
    assert str(inspect.signature(FakeKVXCCore)) == "(simulator, ir_list=None)"
    assert str(inspect.signature(FakeKVXCCore.reset)) == "(self, /, sequence=None)"
    assert str(inspect.signature(FakeKVXCCore.trig)) == "(self, /, period, num)"
    assert FakeKVXCCore.__qualname__ == "FakeKVXCCore" and FakeKVXCCore.__module__ == _simulator.__name__
    for name in ("reset", "trig", "process_event", "_time_to_next_trig", "_process_jump", "run"):
        assert getattr(FakeKVXCCore, name).__doc__


def test_a_position_moved_by_the_consumer_is_no_cycle_of_the_walk(prog, simulate):
    sim = simulate([prog.silence(0), prog.silence(0), prog.play(2)])
    core = sim.kvxc
    walk = core.run()
    for _ in range(10):
        assert next(walk).duration == 0
        core.current_pointer = -1  # the walk adds 1 when it moves on: back to the first
    assert [i.duration for i in walk] == [0, 0, 2]
