"""The core's trig_line: one lazy read-only sequence per core, read from the trigger trains as they are now."""
import collections.abc
import copy
import pickle

import pytest

from velmora.orvix._simulator import FakeKVXCCore

# trains (period, num) laid out one after another, each from the last time of the line
TRAINS = [
    [],
    [(10, 1)],
    [(10, 5)],
    [(0, 4)],
    [(-7, 6)],
    [(10, 3), (25, 4), (0, 2), (-3, 5), (100, 1)],
    [(1, 30), (2, 30)],
]


def slow_line(trains):
    """The trigger times as a list, laid out one by one as the description lays them out."""
    line = []
    for period, num in trains:
        last = line[-1] if line else 0
        line.extend(last + period * c for c in range(num))
    return line


def laid_out(trains):
    core = FakeKVXCCore(None)
    for period, num in trains:
        core.trig(period, num)
        core.process_event()
    return core


@pytest.mark.parametrize("trains", TRAINS)
def test_reads_as_the_list_laid_out_one_by_one(trains):
    expected = slow_line(trains)
    line = laid_out(trains).trig_line
    assert len(line) == len(expected) and list(line) == expected and line == expected and not line != expected
    assert [line[i] for i in range(-len(expected), len(expected))] == expected + expected
    for index in (slice(None), slice(1, -1), slice(None, None, -1), slice(-3, None), slice(2, 40, 3),
                  slice(-1, -50, -4), slice(100, 200), slice(-10**30, 10**30, 10**20)):
        assert line[index] == expected[index], index
    for value in set(expected) | {-1, 10**6, 2**70, 5.0, 5.5, True, "5"}:
        assert (value in line) == (value in expected)
        assert line.count(value) == expected.count(value)
        if value in expected:
            assert line.index(value) == expected.index(value)
        if value in expected[3:-2]:
            assert line.index(value, 3, -2) == expected.index(value, 3, -2)
        elif value not in expected:
            with pytest.raises(ValueError, match="is not in trig_line"):
                line.index(value)
    if len(expected) <= 20:
        assert repr(line) == repr(expected)
    assert list(reversed(line)) == expected[::-1]


@pytest.mark.parametrize("index, error", [(10**30, IndexError), (-10**30, IndexError), (99, IndexError),
                                          (-99, IndexError), ("1", TypeError), (1.0, TypeError)])
def test_bad_indexes_fail_as_a_list_s_do(index, error):
    line = laid_out([(10, 5)]).trig_line
    with pytest.raises(error):
        line[index]
    with pytest.raises(error):
        [0, 10, 20, 30, 40][index]


def test_one_object_per_core_emptied_in_place_by_reset():
    core = laid_out([(10, 5)])
    line = core.trig_line
    assert core.trig_line is line and isinstance(line, collections.abc.Sequence)
    it = iter(line)
    assert next(it) == 0
    core.reset([])
    assert line == [] and len(line) == 0 and list(it) == []  # taken before the reset, seen empty
    core.trig(3, 2)
    core.process_event()
    assert line == [0, 3] and core.trig_line is line
    core.trig_line = [5, 1, 9]
    assert line == [5, 1, 9] and core.trig_line is line  # assignment replaces the times in place
    assert laid_out([(10, 5)]).trig_line is not line


def test_it_is_read_only_and_no_list():
    core = laid_out([(10, 3)])
    line = core.trig_line
    with pytest.raises(TypeError):
        line[0] = 1
    with pytest.raises(AttributeError):
        line.append(1)
    with pytest.raises(TypeError):
        hash(line)
    with pytest.raises(TypeError):
        type(line)()
    assert line != (0, 10, 20) and line == laid_out([(10, 3)]).trig_line
    assert copy.deepcopy(core).trig_line == line  # the core copies and pickles its times
    assert pickle.loads(pickle.dumps(core)).trig_line == [0, 10, 20]


def test_a_train_of_ten_billion_costs_nothing_until_read(prog, simulate):
    sim = simulate([prog.play(4), prog.wait_trig(), prog.play(4)])
    view = sim.play_with_trig(1, 10**10)
    assert view[0:8].tolist() == [1, 2, 3, 4, 5, 6, 7, 8]
    line = sim.kvxc.trig_line
    n = 10**10
    assert len(line) == n and line[-1] == n - 1 and line[n // 3] == n // 3 and line[-n] == 0
    assert line[n - 3:] == [n - 3, n - 2, n - 1] and line[::n // 4] == [0, n // 4, n // 2, 3 * n // 4]
    assert (n - 1) in line and n not in line and line.index(n - 2) == n - 2 and line.count(77) == 1
    assert repr(line) == "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ..., 9999999997, 9999999998, 9999999999]"
    assert line != list(range(5)) and next(iter(line)) == 0
    sim.kvxc.reset()
    assert len(line) == 0


def test_a_long_line_s_repr_is_cut_short():
    line = laid_out([(2, 25)]).trig_line
    assert repr(line) == "[0, 2, 4, 6, 8, 10, 12, 14, 16, 18, ..., 44, 46, 48]"
