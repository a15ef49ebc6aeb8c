"""Reading a view past the triggers it was given: one clean error that says how many triggers to ask for, and
nothing printed. The docstring of play_with_trig says what the views share and how to replay, as the code does."""
import pytest

from velmora.orvix._simulator import MissingTriggerError, WaveTimingSimulator
from velmora.orvix.kernel import SimulationKernel

# three trigger waits, each followed by 1 us (8000 samples)
THREE_SHOTS = "def k():\n" + "    ov.wait_for_trigger()\n    ov.wait(1e-6)\n" * 3


@pytest.mark.parametrize("period, num, clock, given, needed", [
    (10000, 2, 18000, "the last of the 2 triggers given to play_with_trig is at sample 10000", 3),
    (10000, 1, 8000, "the last of the 1 trigger given to play_with_trig is at sample 0", 2),
    (3000, 2, 8000, "the last of the 2 triggers given to play_with_trig is at sample 3000", 4),
    (10000, 0, 0, "play_with_trig gave no trigger", 1),
])
def test_reading_past_the_triggers_raises_one_error_that_says_how_many_to_ask_for(capsys, period, num, clock,
                                                                                   given, needed):
    k = SimulationKernel.form_kernel(THREE_SHOTS, ())
    view = k.simulator.play_with_trig(period, num)
    with pytest.raises(MissingTriggerError) as caught:
        view[0:10 ** 6]
    error = caught.value
    assert isinstance(error, RuntimeError) and error.__cause__ is None and error.__context__ is None
    plural = "trigger" if needed == 1 else "triggers"
    assert str(error) == (f"The kernel waits for a trigger at sample {clock} or later, which the view was not given: "
                          f"{given}; ask for at least {needed} {plural} (play_with_trig({period}, {needed}) on a "
                          "simulator started again: reset() then analyze()), or read fewer samples")
    assert capsys.readouterr() == ("", "")  # nothing printed, on either stream
    k.simulator.reset()
    k.simulator.analyze()
    samples = k.simulator.play_with_trig(period, needed)[0:clock]  # as many as it said: read that far
    assert len(samples) == clock


def test_a_train_of_period_0_is_told_to_have_a_period(capsys):
    k = SimulationKernel.form_kernel(THREE_SHOTS, ())
    with pytest.raises(MissingTriggerError, match="give play_with_trig a period above 0"):
        k.simulator.play_with_trig(0, 5)[0:10 ** 5]
    assert capsys.readouterr() == ("", "")


def test_the_walk_iterator_raises_the_same_error(capsys):
    k = SimulationKernel.form_kernel(THREE_SHOTS, ())
    core = k.simulator.kvxc
    core.trig(10000, 1)
    with pytest.raises(MissingTriggerError, match="at sample 8000 or later"):
        list(core.run())
    assert capsys.readouterr() == ("", "")


def test_the_docstring_tells_of_the_shared_walk_and_the_replay():
    doc = WaveTimingSimulator.play_with_trig.__doc__
    assert "Views share one walk" in doc
    assert "To replay from the start, call reset() then analyze()" in doc
    assert "MissingTriggerError" in doc


def test_what_the_docstring_says_the_views_share():
    """A second play_with_trig lays its triggers from the line's last one and its view goes on with the walk; a
    reset and analyze replay from the start with a fresh trigger line."""
    k = SimulationKernel.form_kernel(THREE_SHOTS, ())
    sim = k.simulator
    sim.play_with_trig(10000, 2)[0:9000]  # past the first shot, into the second trigger wait
    assert sim.kvxc.trig_line == [0, 10000] and sim.kvxc.clock_count == 8000
    second = sim.play_with_trig(10000, 2)
    assert not second[0:2000].any()
    assert sim.kvxc.clock_count == 8000  # it went on from the walk's clock, not from 0
    assert sim.kvxc.trig_line == [0, 10000, 10000, 20000]  # its first trigger at the line's last one
    sim.reset()
    sim.analyze()
    assert sim.kvxc.trig_line == [] and sim.kvxc.clock_count == 0
    sim.play_with_trig(10000, 3)[0:100]
    assert sim.kvxc.trig_line == [0, 10000, 20000]
