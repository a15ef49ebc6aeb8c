"""Texts built in C++ share one line buffer: a text made while another is being made (from a str()
that the first one calls) must leave both intact, and non-ASCII texts are counted by characters."""
import math

import numpy as np
import pytest

from velmora.orvix import _ir
from velmora import _testhooks as hooks


class Kernel:
    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


def envelope(start=0, stop=256):
    env = _ir.IREnvelope(np.full(256, 0.25))
    env.envelope_slice = slice(start, stop, 1)
    return env


def play(frame):
    return _ir.IRPlayImm(frame, envelope(), 0.5, 0, 1e8, math.pi / 4)


class Nested:
    """A field value whose str() makes the texts of other IR objects first."""

    def __init__(self, make, text="7"):
        self.make, self.text, self.inner = make, text, []

    def __str__(self):
        self.inner.append(self.make())
        return self.text


def inner_objects():
    return [_ir.IRDelay(1.2e-7), _ir.IRFrameAdd([0, 1], 1e6, 0.25), _ir.IRCapture([0, 1], 1e-6, 0, 1e-6)]


INNER_TEXTS = ["witi 30", "Fmai 0b00000000000000000000000000000011 536871 5340354", "capi 0b00000011 250 0 250 0b0111"]
INNER_WIDTH = max(map(len, INNER_TEXTS)) + 8


@pytest.mark.parametrize("nest, expected", [
    (lambda objs: [str(o) for o in objs], INNER_TEXTS),
    (lambda objs: [len(o) for o in objs], [len(t) for t in INNER_TEXTS]),
    (lambda objs: hooks.program_text(objs), [t.ljust(INNER_WIDTH) for t in INNER_TEXTS]),
    (lambda objs: [repr(o).split(": ", 2)[2] for o in objs], INNER_TEXTS),
])
@pytest.mark.parametrize("outer", ["str", "len", "program_text"])
def test_texts_made_inside_another_text_leave_both_intact(nest, expected, outer):
    objs = inner_objects()
    frame = Nested(lambda: nest(objs))
    p = play(frame)
    text = "plyi 7 0 8 16383.5 0 53687091 256"
    if outer == "str":
        assert str(p) == text
    elif outer == "len":
        assert len(p) == len(text)
    else:
        assert hooks.program_text([p, _ir.IRNop()]) == [text + " " * 8, "nop".ljust(len(text) + 8)]
    assert frame.inner and all(r == expected for r in frame.inner)
    assert [str(o) for o in objs] == INNER_TEXTS
    assert str(play(0)) == "plyi 0 0 8 16383.5 0 53687091 256"


def test_inner_text_that_fails_leaves_the_outer_ones_working():
    class Failing:
        def __str__(self):
            str(_ir.IRDelay("wide"))  # float("wide") fails inside the other text
            return "unreached"

    with pytest.raises(ValueError):
        str(play(Failing()))
    assert str(play(3)) == "plyi 3 0 8 16383.5 0 53687091 256"
    assert len(_ir.IRDelay(1.2e-7)) == 7


@pytest.mark.parametrize("frame, text", [
    ("帧", "plyi 帧 0 8 16383.5 0 53687091 256"),
    ("é\u20ac\U0001F600", "plyi é\u20ac\U0001F600 0 8 16383.5 0 53687091 256"),
])
def test_non_ascii_texts_counted_and_padded_by_characters(frame, text):
    p = play(frame)
    assert str(p) == text
    assert len(p) == len(text)
    k = Kernel()
    label = _ir.IRPlaceholder()
    k.instr_target_map[label.tag] = 1234567890123456789012345678901234567890
    jump = _ir.IRJumpImmNormal(label, kernel=k)
    lines = hooks.program_text([p, jump])
    width = max(len(text), len(str(jump))) + 8
    assert lines == [text.ljust(width), str(jump).ljust(width)]
    assert [len(line) for line in lines] == [width, width]
