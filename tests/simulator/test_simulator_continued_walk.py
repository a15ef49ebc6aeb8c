"""A walk continued by a later play: the loop passes made so far count, so the program's pulses are played once."""
from __future__ import annotations

import copy
import itertools
import pickle

import numpy as np
import pytest

from velmora.orvix._simulator import MissingTriggerError
from velmora.orvix.kernel import SimulationKernel, kernel


def kernel_loop(p, passes, gap=4):
    """A counted loop as a kernel gives it: the body, the label, the body again, a loop of passes - 1."""
    label, body, rest = p.label(), p.play(4), p.silence(gap)
    return body, [body, rest, label, body, rest, p.loop(passes - 1, label)]


def nested(p, outer_passes, inner_passes):
    """Two loops on their own registers around one play (each counting its passes on its register)."""
    outer, inner, body = p.label(), p.label(), p.play(4)
    return body, [outer, inner, body, p.silence(4), p.loop(inner_passes, inner, 1), p.loop(outer_passes, outer, 0)]


PROGRAMS = {
    "3 passes": (lambda p: kernel_loop(p, 3), 3),
    "5 passes": (lambda p: kernel_loop(p, 5), 5),
    "2 x 3 nested": (lambda p: nested(p, 2, 3), 6),
}


def plays_over_walks(sim, body, taken_per_walk):
    """Starts one walk after another, each read for `taken_per_walk` instructions (the last to its end);
    returns the clocks at which the body was played. A walk starts by handing out again what the walk
    before it holds, at the same clock, so a play counts once per clock."""
    core = sim.kvxc
    clocks, walks = set(), 0
    while not core.idle:
        walks += 1
        assert walks < 100
        walk = core.run()
        for instr in itertools.islice(walk, taken_per_walk):
            if instr is body:
                clocks.add(core.clock_count)
    return clocks, walks


@pytest.mark.parametrize("program", list(PROGRAMS))
@pytest.mark.parametrize("taken", [2, 3, 5])
def test_walks_one_after_another_play_each_pass_once(prog, simulate, program, taken):
    make, passes = PROGRAMS[program]
    body, items = make(prog)
    sim = simulate(items)
    clocks, walks = plays_over_walks(sim, body, taken)
    assert walks > 1
    assert len(clocks) == passes
    whole = simulate(items)
    whole_clocks, _ = plays_over_walks(whole, body, 10**6)  # the same program in one walk
    assert clocks == whole_clocks


def pulse_starts(samples, first_value):
    return [int(i) for i in np.flatnonzero(samples == first_value)]


@pytest.mark.parametrize("reads", [[18], [18, 3], [2, 18, 5]], ids=["one", "two", "three"])
def test_views_one_after_another_count_the_passes_once(prog, simulate, reads):
    first = prog.next_value  # the first sample of the body's play
    body, items = kernel_loop(prog, 3)
    sim = simulate(items)
    starts = set()
    for stop in reads:
        base = sim.kvxc.clock_count  # a view's sample 0 is the clock where its walk starts
        view = sim.play_with_trig(0, 0)
        starts.update(base + s for s in pulse_starts(view[0:stop], first))
    rest = sim.play_with_trig(0, 0)  # the end of the program
    base = sim.kvxc.clock_count
    starts.update(base + s for s in pulse_starts(rest[0:100], first))
    assert sorted(starts) == [0, 8, 16]
    assert sim.kvxc.clock_count == 24 and sim.kvxc.idle


def test_a_walk_after_one_that_ran_out_of_triggers_finishes_the_loop(prog, simulate, capsys):
    # a loop of 3 passes, each waiting for a trigger: two triggers, then two more for the rest
    label, body = prog.label(), prog.play(64)
    sim = simulate([label, prog.wait_trig(), body, prog.loop(3, label)])
    core = sim.kvxc
    clocks = []
    for _ in range(2):
        core.trig(1000, 2)
        try:
            for instr in core.run():
                if instr is body:
                    clocks.append(core.clock_count)
        except MissingTriggerError as error:
            assert "ask for at least" in str(error)
    assert clocks == [0, 1000, 2000]
    assert core.idle and core.clock_count == 2064
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_reset_starts_the_passes_again(prog, simulate):
    body, items = kernel_loop(prog, 3)
    sim = simulate(items)
    core = sim.kvxc
    list(itertools.islice(core.run(), 5))  # inside the loop, one pass sent back
    sim.reset()
    sim.analyze()
    clocks, _ = plays_over_walks(sim, body, 10**6)
    assert sorted(clocks) == [0, 8, 16]


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda c: pickle.loads(pickle.dumps(c))],
                         ids=["copy", "deepcopy", "pickle"])
def test_a_copied_core_keeps_the_passes_made(prog, simulate, duplicate):
    body, items = kernel_loop(prog, 4)
    sim = simulate(items)
    core = sim.kvxc
    list(itertools.islice(core.run(), 6))  # two passes sent back
    state = core.__getstate__()
    assert state["loop_counters"] == [2, 1, 1, 1]
    twin = type(core)(None)
    twin.__setstate__(state)
    assert twin.__getstate__()["loop_counters"] == [2, 1, 1, 1]
    if duplicate is not copy.deepcopy:  # a deep copy has copies of the instructions
        clone = duplicate(core)
        assert clone.__getstate__()["loop_counters"] == [2, 1, 1, 1]


class ShrinkingCounters(list):
    """A list of counters that empties itself when it is read."""

    def __iter__(self):
        self.clear()
        return super().__iter__()


@pytest.mark.parametrize("counters, error", [
    ([1, 2, 3], ValueError),
    (["a", 1, 1, 1], TypeError),
    ([2**70, 1, 1, 1], OverflowError),
    (5, TypeError),
    (ShrinkingCounters([3, 1, 1, 1]), ValueError),
], ids=["three", "a text", "past 64 bits", "no sequence", "shrinks when read"])
def test_a_state_with_bad_loop_counters_is_refused_and_changes_nothing(prog, simulate, counters, error):
    body, items = kernel_loop(prog, 4)
    sim = simulate(items)
    core = sim.kvxc
    list(itertools.islice(core.run(), 6))
    before = core.__getstate__()
    state = dict(before, loop_counters=counters, current_pointer=0)
    with pytest.raises(error):
        core.__setstate__(state)
    assert core.__getstate__()["loop_counters"] == [2, 1, 1, 1] and core.current_pointer == before["current_pointer"]


def test_a_state_without_loop_counters_starts_every_loop_at_its_first_pass(prog, simulate):
    body, items = kernel_loop(prog, 4)
    sim = simulate(items)
    core = sim.kvxc
    list(itertools.islice(core.run(), 6))
    state = core.__getstate__()
    del state["loop_counters"]
    core.__setstate__(state)
    assert core.__getstate__()["loop_counters"] == [1, 1, 1, 1]


WAVES = {"pulse": np.full(256, 0.5)}  # 32 ns at 8e9 samples per second


@kernel
def triggered_loop(waves: ov.Var):
    pulse: ov.ArbWave = ov.init_arbwave(waves, "pulse")
    shot: ov.Reg = 0
    for shot in ov.loop(3):
        ov.wait_for_trigger()
        ov.play_arb(pulse)


def test_a_three_pass_kernel_loop_read_through_three_views_plays_three_pulses():
    k = SimulationKernel(triggered_loop, (WAVES,), {})
    k.parse()
    period = 8000
    pulses = []
    for _ in range(3):
        base = k.simulator.kvxc.clock_count
        view = k.simulator.play_with_trig(period, 2)  # each play lays out the next trigger
        samples = view[0:period]
        edges = np.flatnonzero(np.diff(np.concatenate([[0.0], samples])) > 0)
        pulses.extend(base + int(e) for e in edges)
    tail = k.simulator.play_with_trig(period, 2)
    base = k.simulator.kvxc.clock_count
    samples = tail[0:4 * period]
    pulses.extend(base + int(e) for e in np.flatnonzero(np.diff(np.concatenate([[0.0], samples])) > 0))
    assert sorted(set(pulses)) == [0, period, 2 * period]


def hold_the_loop_exit(prog, simulate):
    body, items = kernel_loop(prog, 3)
    sim = simulate(items)
    core = sim.kvxc
    walk = core.run()
    taken = list(itertools.islice(walk, 7))  # body, rest, body, rest, body, rest, the loop's exit
    assert type(taken[-1]).__name__ == "IRNativeLoop"
    return sim, core


def test_a_held_loop_exit_is_handed_out_again_by_a_later_walk_and_a_copy(prog, simulate):
    sim, core = hold_the_loop_exit(prog, simulate)
    state = core.__getstate__()
    assert state["held_loop_exit"] == (5, 24)
    twin = type(core)(None)
    twin.__setstate__(state)
    for c in (core, twin):
        assert [type(i).__name__ for i in c.run()] == ["IRNativeLoop"]  # not round the loop again
        assert c.idle and c.clock_count == 24
    assert "held_loop_exit" not in core.__getstate__()


@pytest.mark.parametrize("held, error", [
    ((5,), ValueError), ((-1, 0), ValueError), (("a", 0), TypeError), (None, TypeError),
    (ShrinkingCounters([5, 24]), ValueError),
], ids=["one value", "negative position", "a text", "none", "shrinks when read"])
def test_a_state_with_a_bad_held_loop_exit_is_refused_and_changes_nothing(prog, simulate, held, error):
    sim, core = hold_the_loop_exit(prog, simulate)
    before = core.__getstate__()
    with pytest.raises(error):
        core.__setstate__(dict(before, held_loop_exit=held, clock_count=0))
    assert core.__getstate__() == before
