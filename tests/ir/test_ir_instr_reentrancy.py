"""User code that runs while a text is made and changes what the text reads.

A key that a user puts into the channel table can run its own __eq__ during
the look-up of a channel name; the trigger texts must then give what the
mapping's own `mask` gives for the channels as they are at that moment, and
must not read a list or a tuple that the callback has dropped.
"""
import pytest

from velmora.orvix._ir import IOChannelMapping, IRTrigger, IRTriggerConfigure


@pytest.fixture
def hostile_key():
    """Puts a key into the channel table whose comparison with "CHX" runs
    `hostile_key.action` and then reports a match (index 5)."""
    class Hostile:
        action = staticmethod(lambda: None)

        def __hash__(self):
            return hash("CHX")

        def __eq__(self, other):
            Hostile.action()
            return True

    key = Hostile()
    IOChannelMapping.DIR[key] = 5
    yield Hostile
    del IOChannelMapping.DIR[key]


def fresh(name):
    return "".join(name)  # a new object, freed as soon as its list lets go of it


def test_configure_channel_list_emptied_during_the_look_up(hostile_key):
    channels = ["CHX"] + [fresh(f"CH{i % 8 + 1}") for i in range(24)]
    hostile_key.action = channels.clear
    ir = IRTriggerConfigure(0.0, 8e-7, 1, 2e-4, channels)
    text = str(ir)
    assert text == "gtsi 0x20,1,6250,0,24"

    channels[:] = ["CHX"] + [fresh(f"CH{i % 8 + 1}") for i in range(24)]
    assert IOChannelMapping.mask(channels) == 0x20


@pytest.mark.parametrize("make, field", [
    (lambda chs: IRTriggerConfigure(0.0, 8e-7, 1, 2e-4, tuple(chs)), "chs"),
    (lambda chs: IRTriggerConfigure(0.0, 8e-7, 1, 2e-4, list(chs)), "chs"),
    (lambda chs: IRTrigger(*chs), "args"),
])
def test_channels_dropped_by_the_instruction_during_the_look_up(hostile_key, make, field):
    ir = make(["CHX"] + [fresh(f"CH{i + 1}") for i in range(3)])
    hostile_key.action = lambda: vars(ir).pop(field, None)
    assert str(ir).split(",")[0][-2:] == "27"  # CHX (5) and CH1-CH3, read from the channels it started with
