"""Frame and phase functions and the frame-numbering pre-call hook."""
import ast

import pytest

from velmora.orvix import _functions as ov
from velmora.orvix._ir import IRFrame, IRFrameAdd, IRFrameRst


@pytest.mark.parametrize("args, kwargs, fields", [
    ((1e6, 0), {}, (1e6, 0.0, None)),
    ((2, 1), {"idx": 3}, (2.0, 1.0, 3)),
    ((1e6, 0), {"idx": 2.9}, (1e6, 0.0, 2)),
    ((1e6, 0), {"idx": True}, (1e6, 0.0, 1)),
])
def test_init_frame(args, kwargs, fields):
    frame = ov.init_frame(*args, **kwargs)
    assert type(frame) is IRFrame and (frame.freq, frame.phase, frame.idx) == fields
    assert type(frame.freq) is float and type(frame.phase) is float and frame.kernel is None


@pytest.mark.parametrize("call, message", [
    (lambda: ov.init_frame(1e6), "missing 1 required positional argument"),
    (lambda: ov.init_frame(1e6, 0, 3), "takes 2 positional arguments but 3 were given"),
    (lambda: ov.init_frame("1e6", 0), "must be real number, not str"),
    (lambda: ov.init_frame(1e6, 0, idx="2"), "Argument 'idx' has incorrect type (expected int, got str)"),
    (lambda: ov.reset_frame(1), "takes 0 positional arguments but 1 was given"),
    (lambda: ov.inc_phase(None), "must be real number, not NoneType"),
    (lambda: ov.inc_frequency((1, 2), 1e6), "Argument 'frames' has incorrect type (expected list, got tuple)"),
    (lambda: ov.inc_frequency([1], "x"), "must be real number, not str"),
])
def test_frame_function_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert message in str(info.value)


def test_reset_and_phase():
    assert type(ov.reset_frame()) is IRFrameRst
    add = ov.inc_phase(0.5)
    assert type(add) is IRFrameAdd and (add.frames, add.frequency, add.phase) == ([0], 0.0, 0.5)
    assert type(ov.inc_phase(1).phase) is float


@pytest.mark.parametrize("frames, numbers", [
    ("frame3", [3]), (["frame0", "frame3"], [0, 3]), ([1, 2], [1, 2]), (["frame3", 5], [3, 5]), ([], []),
])
def test_inc_frequency_names_frames_by_number(frames, numbers):
    made = {"frame0": IRFrame(1e6, 0, 0), "frame3": IRFrame(2e6, 0, 3)}
    given = made.get(frames, frames) if isinstance(frames, str) else [made.get(f, f) for f in frames]
    before = list(given) if isinstance(given, list) else given
    add = ov.inc_frequency(given, 2e6)
    assert (add.frames, add.frequency, add.phase) == (numbers, 2e6, 0)
    assert given == before  # the caller's list is left alone
    assert add.frames is not given


def call_node(text):
    node = ast.parse(text).body[0].value
    node.func = ast.Name(node.func.attr, ast.Load())
    return node


def test_pre_init_frame_numbers_calls_up_to_the_limit(walk):
    kernel = walk("pass")
    nodes = [call_node(f"ov.init_frame({i}, 0)") for i in range(18)]
    for i, node in enumerate(nodes[:17]):
        assert ov.init_frame.pre_call(kernel, node) is None
        assert kernel.frame_idx == i + 1
        (keyword,) = node.keywords
        assert keyword.arg == "idx" and keyword.value.value == i and not hasattr(keyword.value, "lineno")
        assert eval(ast.unparse(node), vars(ov)).idx == i
    with pytest.raises(kernel.DefaultError) as info:
        ov.init_frame.pre_call(kernel, nodes[17])
    assert str(info.value).endswith(":\nToo many frames, exceeding the maximum supported number 16")
    assert kernel.frame_idx == 17 and nodes[17].keywords == []


@pytest.mark.parametrize("text", ["ov.init_frame(1)", "ov.init_frame(1, 0, 3)", "ov.init_frame()"])
def test_pre_init_frame_leaves_other_argument_counts_alone(walk, text):
    kernel = walk("pass")
    node = call_node(text)
    assert ov.pre_init_frame(kernel, node) is node
    assert kernel.frame_idx == 0 and node.keywords == []


def test_frames_declared_in_a_kernel_are_numbered_in_order(walk):
    kernel = walk("a: ov.Frame = ov.init_frame(1e6, 0)\nb: ov.Frame = ov.init_frame(2e6, 0)\n"
                  "ov.init_frame(3e6, 1)")
    ir = kernel.parse()
    assert [f.idx for f in ir] == [0, 1, 2] and kernel.frame_idx == 3
    assert [f.line for f in ir] == [2, 3, 4]
