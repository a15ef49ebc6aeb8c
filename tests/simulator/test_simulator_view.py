"""The sample view: lazy pulls, the cache, zero padding, the element types and the refused indexes."""
import numpy as np
import pytest

from velmora.orvix import _ir
from velmora.orvix._simulator import MissingTriggerError, WaveTimingWrapper, _rebuild_slice_str

from sim_support import CountingIter


@pytest.fixture
def plays(prog):
    """Four plays of 64 samples: position i of the play holds the value i + 1."""
    return [prog.play(64) for _ in range(4)]


def expected(positions, total):
    """The samples of a play of `total` samples whose position i holds i + 1, zeros outside it."""
    positions = np.asarray(positions)
    return np.where((positions >= 0) & (positions < total), positions + 1.0, 0.0)


def test_pulls_only_as_far_as_asked(plays):
    it = CountingIter(plays)
    view = WaveTimingWrapper(it)
    assert it.taken == 0
    a = view[0:64]
    assert it.taken == 1
    np.testing.assert_array_equal(a, expected(range(64), 256))
    b = view[0:64]
    assert it.taken == 2  # the stop equals the end of the generated part: one more is pulled
    assert np.array_equal(a, b)
    c = view[10:20]
    assert it.taken == 2 and np.array_equal(c, a[10:20])  # a cached range is never generated again


def test_a_fresh_request_on_a_segment_end_pulls_one(plays):
    it = CountingIter(plays)
    view = WaveTimingWrapper(it)
    view[0:10]
    assert it.taken == 1
    view[0:64]
    assert it.taken == 2


@pytest.mark.parametrize("index, positions", [
    (slice(0, 100, 10), range(0, 100, 10)),
    (slice(-8, 8), range(-8, 8)),
    (slice(-20, -10), range(-20, -10)),
    (slice(60, 70), range(60, 70)),
    (slice(5, 250, 7), range(5, 250, 7)),
    (slice(-10, 300), range(-10, 300)),
    (slice(-10, 256), range(-10, 256)),
    (slice(250, 260), range(250, 260)),
    (slice(300, 310), range(300, 310)),
    (slice(None, 5), range(0, 5)),
])
def test_samples_and_zero_padding(plays, index, positions):
    view = WaveTimingWrapper(iter(plays))
    np.testing.assert_array_equal(view[index], expected(positions, 256))


@pytest.mark.parametrize("index, dtype", [
    (slice(0, 10), np.float64),      # inside one segment: the segment's type
    (slice(60, 70), np.float64),     # joined from samples
    (slice(-5, 3), np.float64),      # zeros joined with samples take the common type
    (slice(-20, -10), np.float32),   # no segment: zeros only
    (slice(300, 310), np.float32),   # past the end of a finished play
])
def test_element_types(plays, index, dtype):
    view = WaveTimingWrapper(iter(plays))
    view[0:1000]
    assert view[index].dtype == dtype


def test_a_result_inside_one_segment_is_not_copied(plays):
    view = WaveTimingWrapper(iter(plays))
    inside = view[70:90:2]
    assert np.shares_memory(inside, plays[1].sim_data())
    joined = view[60:70]
    assert not np.shares_memory(joined, plays[0].sim_data()) and not np.shares_memory(joined, plays[1].sim_data())
    cache = view.wave_cache
    assert cache[(64, 128)] is plays[1].sim_data()  # cached without copying


def test_silence_reads_as_zeros_and_is_cached_once(prog):
    instrs = [prog.silence(10), prog.play(4), prog.silence(6)]
    view = WaveTimingWrapper(iter(instrs))
    view[0:100]
    assert sorted(view.wave_cache) == [(0, 10), (10, 14), (14, 20)]
    a = view[2:8]
    assert a.dtype == np.float64 and not a.any()
    assert np.shares_memory(a, view.wave_cache[(0, 10)])
    np.testing.assert_array_equal(view[8:16], [0, 0, 1, 2, 3, 4, 0, 0])


def test_zero_duration_instructions_make_no_segment(prog):
    calls = []

    class Counted(_ir.IRWaitPoints):
        def sim_data(self, *args, **kwargs):
            calls.append(self.points)
            return super().sim_data()

    view = WaveTimingWrapper(iter([Counted(0), prog.play(3), Counted(0)]))
    view[0:10]
    assert calls == [0, 0] and list(view.wave_cache) == [(0, 3)] and view.wave_pointer == 3


@pytest.mark.parametrize("s", [0, 30, 64, 200])
def test_empty_ranges(plays, s):
    it = CountingIter(plays)
    view = WaveTimingWrapper(it)
    assert view[s:s].size == 0
    assert view.wave_pointer >= min(s, 256)


def test_a_start_above_the_stop_is_empty(plays):
    view = WaveTimingWrapper(iter(plays))
    r = view[50:10]
    assert r.size == 0 and r.dtype == np.float32


INDEX_MESSAGES = [
    (5, 'Integer index "xxx[x]" parameters are not supported. current index: [5]'),
    (2.5, 'Integer index "xxx[x]" parameters are not supported. current index: [2.5]'),
    (np.int64(3), 'Integer index "xxx[x]" parameters are not supported. current index: [3]'),
    (slice(None), 'Index "xxx[:]" parameters are not supported. current index: [:]'),
    (slice(None, None, 2), 'Index "xxx[:]" parameters are not supported. current index: [::2]'),
    (slice(None, None, 0), 'Index "xxx[:]" parameters are not supported. current index: [::0]'),
    (slice(0, 10, 0), "Invalid step: 0. current index: [0:10:0]"),
    (slice(0, 10, -1), "Invalid step: -1. current index: [0:10:-1]"),
    ((slice(0, 5), slice(1, 2, 3)),
     'Multiple index "xxx[x:x, x:x]" parameters are not supported. current index: [0:5, 1:2:3]'),
    ((slice(0, 10),), 'Multiple index "xxx[x:x, x:x]" parameters are not supported. current index: [0:10]'),
    ((), 'Multiple index "xxx[x:x, x:x]" parameters are not supported. current index: []'),
    ((slice(0, 5), 3), 'Multiple index "xxx[x:x, x:x]" parameters are not supported. current index: [0:5, 3]'),
    (slice(5, None), 'Open index "xxx[x:]" parameters are not supported. current index: [5:]'),
]


@pytest.mark.parametrize("index, message", INDEX_MESSAGES)
def test_refused_indexes_pull_nothing(plays, index, message):
    it = CountingIter(plays)
    view = WaveTimingWrapper(it)
    with pytest.raises(ValueError) as info:
        view[index]
    assert str(info.value) == message
    assert it.taken == 0


@pytest.mark.parametrize("index, error", [("abc", AttributeError), (None, AttributeError),
                                          (slice(0.5, 10), TypeError), (slice(0, 10, 1.5), TypeError)])
def test_other_indexes_fail_as_the_interpreter_would(plays, index, error):
    with pytest.raises(error):
        WaveTimingWrapper(iter(plays))[index]


@pytest.mark.parametrize("slices, text", [
    ((slice(None),), "[:]"), ((slice(None, None, 2),), "[::2]"), ((slice(0, 10),), "[0:10]"),
    ((slice(None, 10),), "[:10]"), ((slice(5, None),), "[5:]"), ((slice(0, 10, 0),), "[0:10:0]"),
    ((slice(5, None, 3),), "[5::3]"), ((slice(0, 5), slice(1, 2, 3)), "[0:5, 1:2:3]"), ((), "[]"),
])
def test_rebuild_slice_str(slices, text):
    assert _rebuild_slice_str(slices) == text


def test_rebuild_slice_str_takes_exactly_a_tuple():
    with pytest.raises(TypeError):
        _rebuild_slice_str([slice(1, 2)])
    with pytest.raises(AttributeError):
        _rebuild_slice_str((3,))


def test_an_error_while_pulling_keeps_what_was_cached(prog, simulate, capsys):
    sim = simulate([prog.play(100), prog.wait_trig(), prog.play(100), prog.wait_trig(), prog.play(100)])
    view = sim.play_with_trig(1000, 2)
    np.testing.assert_array_equal(view[0:50], np.arange(1, 51))
    with pytest.raises(MissingTriggerError, match="at sample 1100 or later") as info:
        view[0:2000]
    assert info.value.__cause__ is None
    assert capsys.readouterr().out == ""  # the walk prints nothing
    assert view.wave_pointer == 100  # from before the failed request
    assert sorted(view.wave_cache) == [(0, 100), (100, 1000), (1000, 1100)]
    np.testing.assert_array_equal(view[990:1010], np.r_[np.zeros(10), np.arange(101, 111)])
    assert not view[5000:5010].any()  # the walk is over: past the samples reads zeros


def test_a_failed_request_leaves_wave_pointer_for_the_next(prog, simulate, capsys):
    sim = simulate([prog.play(64), prog.wait_trig(), prog.play(64), prog.wait_trig(), prog.play(64)])
    view = sim.play_with_trig(1000, 2)
    view[0:10]
    assert view.wave_pointer == 64
    with pytest.raises(RuntimeError):
        view[0:5000]  # pulls the wait and the second play, then finds no trigger
    assert view.wave_pointer == 64 and sorted(view.wave_cache) == [(0, 64), (64, 1000), (1000, 1064)]
    assert not view[2000:2010].any()  # a good request: the walk is over, nothing is pulled
    assert view.wave_pointer == 64
    capsys.readouterr()


def test_a_sequence_that_goes_on_after_a_failure_is_laid_after_the_cache(prog):
    first, second, third = prog.play(4), prog.play(4), prog.play(4)

    def flaky():
        yield first
        yield second
        raise KeyError("once")

    view = WaveTimingWrapper(flaky())
    view[0:2]
    with pytest.raises(KeyError):
        view[0:100]
    assert view.wave_pointer == 4 and sorted(view.wave_cache) == [(0, 4), (4, 8)]
    view.iter = iter([third])  # a sequence that goes on
    np.testing.assert_array_equal(view[6:10], [7, 8, 9, 10])
    assert view.wave_pointer == 12 and sorted(view.wave_cache) == [(0, 4), (4, 8), (8, 12)]


def test_an_empty_program_fails_at_the_first_request(simulate, capsys):
    view = simulate([]).play_with_trig(100, 1)
    with pytest.raises(ValueError, match="^Sequence is empty or not defined$"):
        view[0:10]
    assert capsys.readouterr().out == ""  # the walk prints nothing


def test_a_request_over_an_endless_program_without_time_fails(prog, simulate):
    label = prog.label()
    view = simulate([prog.play(5), label, prog.silence(0), prog.jump(label)]).play_with_trig(0, 0)
    np.testing.assert_array_equal(view[0:3], [1, 2, 3])
    with pytest.raises(RuntimeError, match="no progress"):
        view[0:10]


def test_a_request_over_endless_zero_length_waits_fails(prog, simulate):
    # every pass waits for the trigger at the clock: a wait of no length, handed out without end
    label = prog.label()
    sim = simulate([prog.play(3), label, prog.wait_trig(), prog.loop(2**70, label), prog.play(2)])
    sim.kvxc.trig_line = [3]
    view = sim.play_with_trig(0, 0)
    np.testing.assert_array_equal(view[0:3], [1, 2, 3])
    with pytest.raises(RuntimeError, match="no progress: 1048576 instructions in a row take no output time"):
        view[0:10]
    assert sorted(view.wave_cache) == [(0, 3)] and view.wave_pointer == 3


def test_an_endless_triggered_program_is_read_as_far_as_asked(prog, simulate):
    label = prog.label()
    sim = simulate([label, prog.wait_trig(), prog.play(8), prog.jump(label)])
    view = sim.play_with_trig(100, 10**12)
    out = view[0:10**5]
    assert out.shape == (10**5,)
    assert out.reshape(-1, 100)[:, :8].tolist() == [list(range(1, 9))] * 1000
    assert not out.reshape(-1, 100)[:, 8:].any()


def test_samples_of_other_types_are_joined_by_their_common_type(prog):
    class Ints(_ir.IRWaitPoints):
        def sim_data(self, *args, **kwargs):
            return np.arange(self.points, dtype=np.int16)

    class Listed(_ir.IRWaitPoints):
        def sim_data(self, *args, **kwargs):
            return [7] * self.points

    view = WaveTimingWrapper(iter([Ints(4), Ints(4)]))
    assert view[2:6].tolist() == [2, 3, 0, 1] and view[2:6].dtype == np.int16
    assert view[-2:2].dtype == np.float32  # int16 and float32 zeros
    listed = WaveTimingWrapper(iter([Listed(4), prog.play(2)]))
    assert listed[0:3] == [7, 7, 7]  # inside one segment: that segment's own kind of sequence
    assert listed[2:6].tolist() == [7, 7, 1, 2]


def test_a_subclass_s_cache_members_take_part(plays):
    calls = []

    class View(WaveTimingWrapper):
        def _check_cache(self, start, stop):
            calls.append(("check", start, stop))
            return super()._check_cache(start, stop)

        def _from_cache(self, start, stop):
            calls.append(("from", start, stop))
            return super()._from_cache(start, stop) * 2

    view = View(iter(plays))
    np.testing.assert_array_equal(view[0:6:2], [2, 6, 10])
    assert calls == [("check", 0, 6), ("from", 0, 6)]


def test_cache_members_set_on_the_instance_take_part(plays):
    class View(WaveTimingWrapper):
        pass

    calls = []
    view = View(iter(plays))
    view._check_cache = lambda start, stop: calls.append(("check", start, stop)) or False
    view._from_cache = lambda start, stop: calls.append(("from", start, stop)) or np.arange(start, stop) * 10.0
    np.testing.assert_array_equal(view[1:7:3], [10, 40])
    assert calls == [("check", 1, 7), ("from", 1, 7)]


def test_internal_members(plays):
    view = WaveTimingWrapper(iter(plays))
    view[0:70]
    assert view._check_cache(0, 69) and not view._check_cache(0, 128) and not view._check_cache(-1, 5)
    np.testing.assert_array_equal(view._from_cache(126, 130), [127, 128, 0, 0])


def test_a_copied_view_shares_the_walk_and_keeps_its_cache(prog, simulate):
    import copy
    sim = simulate([prog.play(4), prog.silence(4), prog.play(4)])
    view = sim.play_with_trig(0, 0)
    view[0:2]
    clone = copy.copy(view)
    assert clone.iter is view.iter and clone.wave_pointer == view.wave_pointer
    np.testing.assert_array_equal(clone[0:6], [1, 2, 3, 4, 0, 0])  # pulls on from the shared walk
    assert sorted(clone.wave_cache) == [(0, 4), (4, 8)] and sorted(view.wave_cache) == [(0, 4)]
    with pytest.raises(TypeError):
        copy.deepcopy(view)  # a walk is not copied, as a generator is not


def test_a_view_over_a_plain_iterator_pickles():
    import pickle

    view = WaveTimingWrapper(iter([1, 2]))
    state = view.__getstate__()
    other = WaveTimingWrapper.__new__(WaveTimingWrapper)
    other.__setstate__(state)
    assert other.iter is view.iter
    for bad in ({**state, "segments": [(5, 3, None)]}, {**state, "segments": [(0, 4, None), (2, 6, None)]}):
        with pytest.raises(ValueError):
            other.__setstate__(bad)
    restored = pickle.loads(pickle.dumps(WaveTimingWrapper(iter([]))))
    assert restored[0:3].tolist() == [0, 0, 0]


@pytest.mark.parametrize("segments, generated_end, message", [
    ([(0, 4, None), (2, 6, None)], 6, "segments out of order"),
    ([(0, 4, None), (4, 4, None)], 4, "segments out of order"),
    ([(5, 2, None)], 5, "segments out of order"),
    ([(0, 4, None), (4, 8, None)], 7, "segments past the generated end"),
])
def test_a_bad_saved_state_is_refused_and_the_view_kept(plays, segments, generated_end, message):
    view = WaveTimingWrapper(iter(plays))
    before = view[0:70]
    state = view.__getstate__()
    with pytest.raises(ValueError, match=message):
        view.__setstate__(dict(state, segments=segments, generated_end=generated_end, wave_pointer=0))
    np.testing.assert_array_equal(view[0:70], before)
    assert view.wave_pointer == state["wave_pointer"] == 128


def test_a_saved_state_with_gaps_restores_its_segments(plays):
    view = WaveTimingWrapper(iter([]))
    samples = np.array([1.0, 2.0, 3.0])
    view.__setstate__({"iter": iter([]), "segments": [(-2, 0, None), (4, 7, samples)], "wave_pointer": 7,
                       "generated_end": 7})
    np.testing.assert_array_equal(view[-3:8], [0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0])
    assert view._check_cache(-2, 5) and not view._check_cache(0, 5)
