"""The run-time trigger branch: `ever_triggered` and its if hook."""
import numpy as np
import pytest

from velmora.compiler.assembler import Abi
from velmora.orvix import _functions as ov
from velmora.orvix._errors import TimingError
from velmora.orvix._ir import (IRClearEvent, IRJumpEvent, IRJumpImmNormal, IRLoadDDRImm, IRLoadEvent,
                               IRPlaceholder, IRPlayDDRImm, IRWait, IRWaitTrig)
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import form_kernel

from route_compare import assert_same_on_both_routes


@pytest.fixture
def waves(walk):
    """A factory of kernels whose var_symbol holds two arbitrary waveforms, a and b."""
    def make(body):
        kernel = walk(body)
        kernel.var_symbol.update(a=ov.init_arbwave({}, "a"), b=ov.init_arbwave({}, "b"))
        return kernel
    return make


def test_ever_triggered_builds_nothing():
    assert ov.ever_triggered() is None
    with pytest.raises(TypeError):
        ov.ever_triggered(1)


def split(ir):
    """The branch's parts: pre-load, header, else part, if part, footer (by the positions of the labels)."""
    header_at = next(i for i, x in enumerate(ir) if type(x) is IRPlaceholder)
    labels = [i for i, x in enumerate(ir) if type(x) is IRPlaceholder]
    _start, else_at, if_at, end_at = labels[0], labels[1], labels[2], labels[-1]
    return ir[:header_at], ir[header_at:else_at], ir[else_at:if_at], ir[if_at:end_at], ir[end_at:]


def test_layout_with_both_arms(waves):
    kernel = waves("if ov.ever_triggered():\n    ov.wait(1e-6)\n    ov.play_arb(a)\n"
                   "else:\n    ov.play_arb(b)\n    ov.wait_for_trigger()\n")
    ir = kernel.parse()
    pre, header, else_part, if_part, footer = split(ir)
    start, load_event, jump_if, jump_else, back = header
    end, = footer
    if_label, else_label = if_part[0], else_part[0]
    assert [type(x) for x in header] == [IRPlaceholder, IRLoadEvent, IRJumpEvent, IRJumpEvent, IRJumpImmNormal]
    assert load_event.reg_idx == 0 and back.target is start
    assert jump_if.target is if_label and jump_else.target is else_label
    assert [type(x) for x in else_part] == [IRPlaceholder, IRClearEvent, IRPlayDDRImm, IRWaitTrig, IRJumpImmNormal]
    assert else_part[-1].target is end
    assert [type(x) for x in if_part] == [IRPlaceholder, IRClearEvent, IRWait, IRPlayDDRImm]
    # pre-load: the clear, the else arm's loads (FIFO 1), then the if arm's (FIFO 0)
    assert [type(x) for x in pre] == [IRClearEvent, IRLoadDDRImm, IRLoadDDRImm]
    else_play, if_play = else_part[2], if_part[3]
    assert [(x.wave, x.fifo_id) for x in pre[1:]] == [(else_play.wave, 1), (if_play.wave, 0)]
    assert (else_play.pre_load, else_play.fifo_id, if_play.pre_load, if_play.fifo_id) == (True, 1, True, 0)
    # labels carry no kernel; everything else the hook builds carries the compiling kernel; no line is set
    built = pre + header[1:] + [else_part[1], else_part[-1], if_part[1]]
    assert all(x.kernel is kernel and x.line == 0 for x in built)
    assert all(x.kernel is None and x.line == 0 for x in (start, if_label, else_label, end))
    assert len({id(x) for x in ir}) == len(ir)


def test_event_texts(waves):
    ir = waves("if ov.ever_triggered():\n    ov.wait(1e-6)\n").parse()
    clears = [x for x in ir if type(x) is IRClearEvent]
    jumps = [x for x in ir if type(x) is IRJumpEvent]
    assert [c.event_str for c in clears] == ["!PLED|!DRED", "!EVTG|!PLED|!DRED", "!EVTG|!PLED|!DRED"]
    assert [(j.idx, j.event_str) for j in jumps] == [(0, "!EVTG"), (0, "!PLED")]


def test_without_else_and_without_plays(walk):
    ir = walk("if ov.ever_triggered():\n    ov.wait(1e-6)\n").parse()
    pre, _header, else_part, if_part, _footer = split(ir)
    assert [type(x) for x in pre] == [IRClearEvent]
    assert [type(x) for x in else_part] == [IRPlaceholder, IRClearEvent, IRJumpImmNormal]
    assert [type(x) for x in if_part] == [IRPlaceholder, IRClearEvent, IRWait]


@pytest.mark.parametrize("body", [
    "if ov.ever_triggered():\n    if ov.ever_triggered():\n        pass\n",
    "if ov.ever_triggered():\n    pass\nelif ov.ever_triggered():\n    pass\n",
    "if ov.ever_triggered():\n    pass\nelse:\n    if ov.ever_triggered():\n        pass\n",
])
def test_nested_if_as_first_statement_of_an_arm_is_refused(walk, body):
    kernel = walk(body)
    with pytest.raises(kernel.DefaultError) as info:
        kernel.parse()
    assert str(info.value).startswith("in kernel kern, line 2, \"if ov.ever_triggered():")
    assert str(info.value).endswith(
        ':\nThe "ever_triggered" function is used in the "if" statement, but nested if statements are not supported.')
    assert kernel.instruction_list == [] and kernel.scopes_made == 0


def test_nested_if_as_second_statement_is_compiled_in_the_arm(walk):
    ir = walk("if ov.ever_triggered():\n    ov.wait(1e-6)\n    if ov.ever_triggered():\n        pass\n").parse()
    assert sum(type(x) is IRLoadEvent for x in ir) == 2


def test_a_declared_register_zero_refuses_the_branch(walk):
    kernel = walk("r: ov.Reg = 5\nif ov.ever_triggered():\n    ov.wait(1e-6)\n")
    with pytest.raises(kernel.DefaultError) as info:
        kernel.parse()
    assert 'register 0, which holds the register "r"' in str(info.value)
    assert str(info.value).startswith("in kernel kern, line 3,")
    assert len(kernel.instruction_list) == 1 and kernel.scopes_made == 0


def test_an_int_declared_zero_is_no_register(walk):
    kernel = walk("n: ov.Int = 0\nif ov.ever_triggered():\n    ov.wait(1e-6)\n")
    assert sum(type(x) is IRLoadEvent for x in kernel.parse()) == 1


def test_an_error_in_an_arm_appends_and_changes_nothing(waves):
    kernel = waves("if ov.ever_triggered():\n    ov.play_arb(a)\nelse:\n    ov.capture(9e-6, 0, 0)\n")
    with pytest.raises(Exception, match="Acquisition width"):
        kernel.parse()
    assert kernel.instruction_list == []


def test_frame_numbers_of_both_arms_are_distinct_and_flow_back(walk):
    kernel = walk("if ov.ever_triggered():\n    a: ov.Frame = ov.init_frame(1e6, 0)\n"
                  "else:\n    b: ov.Frame = ov.init_frame(2e6, 0)\n"
                  "c: ov.Frame = ov.init_frame(3e6, 0)\n")
    kernel.parse()
    assert [kernel.frame_symbol[n].idx for n in "abc"] == [0, 1, 2] and kernel.frame_idx == 3


def test_a_branch_in_a_loop_is_built_once_per_copy(waves):
    kernel = waves("r: ov.Int = 1\nfor r in ov.loop(2):\n    if ov.ever_triggered():\n        ov.play_arb(a)\n")
    ir = kernel.parse()
    loads = [x for x in ir if type(x) is IRLoadDDRImm]
    assert len(loads) == 2 and loads[0] is not loads[1]
    assert sum(type(x) is IRPlaceholder for x in ir) == 9  # 4 labels per copy and the loop's label


def test_a_register_declared_in_an_arm_with_number_zero_refuses_the_branch(walk):
    kernel = walk("if ov.ever_triggered():\n    r: ov.Reg = 3\n")
    with pytest.raises(kernel.DefaultError, match='holds the register "r"'):
        kernel.parse()
    assert kernel.instruction_list == []


def test_a_users_play_class_is_pre_loaded_like_the_packages_own(waves):
    class UserPlay(IRPlayDDRImm):
        """A user's waveform-memory play."""
    kernel = waves("if ov.ever_triggered():\n    UserPlay(a)\nelse:\n    UserPlay(b)\n")
    kernel.var_symbol["UserPlay"] = UserPlay
    ir = kernel.parse()
    plays = [x for x in ir if type(x) is UserPlay]
    loads = [x for x in ir if type(x) is IRLoadDDRImm]
    assert [(p.pre_load, p.fifo_id) for p in plays] == [(True, 1), (True, 0)]
    assert [(x.wave.name, x.fifo_id) for x in loads] == [("b", 1), ("a", 0)]


# A wait right before the first ov.wait_for_trigger() of a kernel opens a window that the overlap check runs on
# over the trigger wait (counting only its issue) to the program's closing jump. It was refused at the def line
# with the whole kernel quoted; it names the statement before the trigger wait and the cycles it must last.
# (what follows ov.wait_for_trigger(), the least wait in ns before it that compiles)
AFTER_THE_TRIGGER_WAIT = {
    "trigger branch": ("if ov.ever_triggered():\n        ov.wait(2e-7)", 72),
    "trigger branch with else": ("if ov.ever_triggered():\n        ov.wait(2e-7)\n    else:\n        ov.wait(1e-7)", 72),
    "a wait": ("ov.wait(2e-7)", 88),
}


def before_the_trigger_wait(after, ns):
    return "def k():\n    ov.wait(%de-9)\n    ov.wait_for_trigger()\n    %s\n" % (ns, after)


@pytest.mark.parametrize("after", list(AFTER_THE_TRIGGER_WAIT))
def test_a_short_wait_before_the_trigger_wait_is_refused_at_its_line_with_the_wait_it_needs(after):
    text, least = AFTER_THE_TRIGGER_WAIT[after]
    cycles = least // 4
    for ns in (4, least - 4):
        with pytest.raises(TimingError) as caught:
            stagerun(form_kernel(before_the_trigger_wait(text, ns)))
        assert str(caught.value) == (
            f'in kernel k, line 2, "ov.wait({ns}e-9)":\n[error 0x1000]-TimingError Instructions can not arrange: '
            f"the statement right before ov.wait_for_trigger() must last at least {least} ns ({cycles} cycles of "
            f"4 ns, {least * 1e-9:.9g} s) for the instructions after the trigger wait to fit; it lasts {ns} ns "
            f"({ns // 4} cycle{'s' if ns > 4 else ''}): lengthen it")
    _data, program = stagerun(form_kernel(before_the_trigger_wait(text, least)))  # the wait it names compiles
    assert Abi.compile(program)


def test_the_short_wait_before_the_trigger_wait_is_refused_alike_on_both_routes():
    text, _least = AFTER_THE_TRIGGER_WAIT["trigger branch"]
    seen = assert_same_on_both_routes(lambda: form_kernel(before_the_trigger_wait(text, 4)), "program")
    assert "must last at least 72 ns" in seen["error"][1]
