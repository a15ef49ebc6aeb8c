"""IOChannelMapping: channel names and ranges to indices and masks."""
import pytest

from velmora.orvix._ir import IOChannelMapping as M


def test_constants():
    assert (M.MIN_CH, M.MAX_CH) == (1, 8)
    assert M.DIR == {f"CH{n}": n - 1 for n in range(1, 9)}


@pytest.mark.parametrize("text, indices", [
    ("CH1", [0]), ("ch8", [7]), (" c h 3 ", [2]), ("CH1-CH8", list(range(8))), ("CH2-4", [1, 2, 3]),
    ("ch2 - ch4", [1, 2, 3]), ("CH3-CH3", [2]), ("CH01-CH03", [0, 1, 2]), ("CH+1-CH0_3", [0, 1, 2]),
])
def test_parse_channel(text, indices):
    assert M.parse_channel(text) == indices


@pytest.mark.parametrize("text, message", [
    ("CH9", 'IO channel "CH9" is out of CH1-CH8'), ("CH0", 'IO channel "CH0" is out of CH1-CH8'),
    ("S1", 'IO channel "S1" is out of CH1-CH8'), ("", 'IO channel "" is out of CH1-CH8'),
    ("CH01", 'IO channel "CH01" is out of CH1-CH8'), (" ch9 ", 'IO channel "CH9" is out of CH1-CH8'),
    ("CH\t1", 'IO channel "CH\t1" is out of CH1-CH8'),
    ("CH5-CH3", 'IO channel range "CH5-CH3" is out of CH1-CH8'),
    ("CH0-CH2", 'IO channel range "CH0-CH2" is out of CH1-CH8'),
    ("CH1-CH9", 'IO channel range "CH1-CH9" is out of CH1-CH8'),
    ("1-3", 'IO channel range "1-3" must start with CH'), ("-", 'IO channel range "-" must start with CH'),
    ("CH1-", 'Invalid IO channel range "CH1-"'), ("CHX-CH2", 'Invalid IO channel range "CHX-CH2"'),
    ("CH1-CH2-CH3", 'Invalid IO channel range "CH1-CH2-CH3"'),
])
def test_parse_channel_errors(text, message):
    with pytest.raises(ValueError) as got:
        M.parse_channel(text)
    assert str(got.value) == message
    if message.startswith("Invalid"):
        assert isinstance(got.value.__cause__, ValueError)


@pytest.mark.parametrize("bad, name", [(3, "int"), (None, "NoneType"), (["CH1"], "list")])
def test_parse_channel_needs_exactly_a_str(bad, name):
    with pytest.raises(TypeError) as got:
        M.parse_channel(bad)
    assert str(got.value) == f"Argument 'channel' has incorrect type (expected str, got {name})"


@pytest.mark.parametrize("channels, mask", [
    ("CH1", 1), (["CH1", "CH3"], 5), (("CH1-CH8",), 255), (["CH2", "CH2"], 2), ([], 0), ("ch2-ch3", 6),
])
def test_mask(channels, mask):
    assert M.mask(channels) == mask


@pytest.mark.parametrize("bad, name", [(3, "int"), ({"CH1"}, "set"), (None, "NoneType")])
def test_mask_refuses_other_types(bad, name):
    with pytest.raises(TypeError) as got:
        M.mask(bad)
    assert str(got.value) == f"IO channels must be str/list/tuple, got {name}"


def test_mask_errors_of_elements_pass_through():
    with pytest.raises(TypeError, match="Argument 'channel' has incorrect type"):
        M.mask([3])
    with pytest.raises(ValueError, match='IO channel "S1" is out of CH1-CH8'):
        M.mask(["S1"])


def test_class_methods_read_through_the_class():
    class Wide(M):
        MAX_CH = 16
        DIR = {f"CH{n}": n - 1 for n in range(1, 17)}

    assert Wide.parse_channel("CH12") == [11] and Wide.parse_channel("CH9-CH10") == [8, 9]
    assert Wide.mask("CH9-CH16") == 0  # bits above 8 are masked off
    assert Wide.mask(["CH1", "CH9"]) == 1

    class Huge(M):
        MIN_CH = -(2 ** 70)
        MAX_CH = 2 ** 70

    assert Huge.parse_channel(f"CH{2 ** 63}-CH{2 ** 63 + 1}") == [2 ** 63 - 1, 2 ** 63]
    assert Huge.parse_channel("CH0-CH2") == [-1, 0, 1]

    class Shifted(M):
        @classmethod
        def parse_channel(cls, channel):
            return [int(channel)]

    assert Shifted.mask(["3", "100"]) == 8
