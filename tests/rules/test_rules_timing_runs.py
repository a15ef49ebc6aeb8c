"""Overlap runs with and without hardware-loop instructions, through the whole pass list to the program text.

A run without a loop instruction is timed plainly: sorted as a whole, each instruction before an overlapping one
leaving room for that one's wait alone. Only a run that holds a loop instruction (the ends of a nest) keeps its
jumps, loops and labels in their places and leaves room until the last of its waits has run. Programs without
hardware loops print the text of the plain-Python timing rule of timing_reference.py."""
import collections
import re

import numpy as np
import pytest

from doubles import KernelDouble
from ir_lists import random_ir_list
from random_kernels import WAVES, kernel_source
from timing_reference import PlainTimingRule
from velmora.orvix import _stagerun
from velmora.orvix import kernel as kmod
from velmora.orvix._ir import (IRDelay, IREnvelope, IRFrame, IRNativeLoop, IRPlaceholder, IRPlayImm,
                               IRTrigger, IRTriggerConfigure, IRWait, IRWaitTrig)
from velmora.orvix._rules import TimingRule, calculate_real_wait_time, order_process
from program_lines import program_lines as short

TAG = re.compile(r"\b[0-9a-f]{10}\b")


def default_passes():
    return dict(kmod.Kernel.form_kernel("def k():\n    ov.wait(4e-9)\n", ()).pass_params)


def with_plain_timing(passes):
    """The pass parameters with the plain-Python timing rule in the timing rule's place."""
    rules = [PlainTimingRule if r is TimingRule else r for r in passes["rules"]]
    assert PlainTimingRule in rules
    return {**passes, "rules": rules}


def text_of(kernel):
    """The program text, or the error, of stagerun(kernel); tags named by order of appearance."""
    try:
        _data, text = _stagerun.stagerun(kernel)
    except Exception as error:  # noqa: BLE001 - the error is compared
        return ("error", type(error), TAG.sub("TAG", str(error)))
    names = {}
    return TAG.sub(lambda m: names.setdefault(m.group(0), f"tag{len(names)}"), text)


def trig_conf():
    return IRTriggerConfigure(0, 8e-7, 1000, 2e-4, ["CH1"])


def play():
    return IRPlayImm(IRFrame(1e8, 0.0, 0), IREnvelope(np.ones(64)), 0.5, 0.0, 1e8, 0.0)


def loop_nest_end():
    """A trigger wait whose group ends with the back jumps of two nested loops, to labels at the group's head."""
    inner, outer = IRPlaceholder(), IRPlaceholder()
    return [IRWaitTrig(), outer, inner, IRWait(1e-7), IRNativeLoop(3, inner, 1), IRNativeLoop(2, outer),
            IRWait(8e-9)]


def looped_run():
    """A trigger wait whose group holds a run of a trigger configuration, a label, a trigger and a loop's back jump."""
    label = IRPlaceholder()
    return [IRWaitTrig(), label, IRWait(1e-7), trig_conf(), IRPlaceholder(), IRTrigger("CH1"), IRNativeLoop(2, label),
            IRWait(8e-9)]


# (build, the program's instruction lines)
RUNS = {
    # without a loop instruction: the run is sorted as a whole and each instruction leaves room for the wait of
    # the one after it alone (a wait of 25 cycles before a trigger configuration of 2: 23, a delay of 23 - 6)
    "top level: wait, trigger configuration, trigger": (
        lambda: [IRWait(1e-7), trig_conf(), IRTrigger("CH1")],
        ["nop*3", "witi 17", "nop*4", "gtsi 0x01,1000,6250,0,24", "gtg 0x01", "nop*2", "jali $0", "nop*3", "stop",
         "nop*3"]),
    # two triggers of 4 cycles and a configuration of 2: the wait leaves 4 cycles, not 1 + 4
    "group: wait, trigger, configuration, trigger": (
        lambda: [IRWaitTrig(), IRWait(1e-7), IRTrigger("CH1"), trig_conf(), IRTrigger("CH1"), IRWait(8e-9)],
        ["nop*3", "wtg", "nop*5", "witi 15", "nop*4", "gtg 0x01", "gtg 0x01", "nop", "gtsi 0x01,1000,6250,0,24",
         "nop*3", "jali $0", "nop*3", "stop", "nop*3"]),
    # a label is sorted with the run: the trigger moves ahead of the configuration
    "group: a label inside the run": (
        lambda: [IRWaitTrig(), IRWait(1e-7), trig_conf(), IRPlaceholder(), IRTrigger("CH1"), IRWait(8e-9)],
        ["nop*3", "wtg", "nop*5", "witi 15", "nop*4", "gtg 0x01", "nop*2", "gtsi 0x01,1000,6250,0,24", "nop*3",
         "jali $0", "nop*3", "stop", "nop*3"]),
    # with a loop instruction: labels and loops keep their places, the stretches between them are sorted, and the
    # instruction before the run leaves room until the last wait has run (here 1 + 1 + 8 = 10 cycles of 25)
    "group: configuration, label, trigger, loop": (
        looped_run,
        ["nop*3", "wtg", "nop*5", "witi 9", "nop*4", "gtsi 0x01,1000,6250,0,24", "gtg 0x01", "lopi 2 $5", "nop*9",
         "jali $0", "nop*3", "stop", "nop*3"]),
    # the back jumps of two nested loops: 1 + 8 cycles of the wait's 25 stay covered
    "group: the back jumps of a nest": (
        loop_nest_end,
        ["nop*3", "wtg", "nop*5", "witi 10", "nop*4", "lopid 3 $5", "lopi 2 $5", "nop*9", "jali $0", "nop*3", "stop",
         "nop*3"]),
}


@pytest.mark.parametrize("name", list(RUNS))
def test_runs_print_their_text(name):
    build, lines = RUNS[name]
    k = KernelDouble(build(), pass_params=default_passes())
    assert short(text_of(k)) == lines
    if has_loop(build()):
        assert k.errors == [[]]  # the ends of a nest pass the overlap check


def findings(kernel):
    """The checkers' findings a kernel double recorded (a kernel raises them, and text_of gives the error)."""
    return [[TAG.sub("TAG", str(x)) for x in entry] for batch in getattr(kernel, "errors", []) for entry in batch]


OVERLAP = "Instructions can not arrange"


def overlap_findings(kernel, text):
    """The overlap check's findings on a program: those a kernel double recorded, or the one a kernel raised."""
    if isinstance(text, tuple):
        return [text[2]] if OVERLAP in text[2] else []
    return [tuple(entry[:4]) for entry in findings(kernel) if entry[0] == OVERLAP]


def recording(kernel):
    """The findings given to the kernel's with_error, recorded in the returned list."""
    seen, original = [], kernel.with_error

    def with_error(entries):
        seen.extend(list(entries))
        return original(entries)

    kernel.with_error = with_error
    return seen


def found(entries):
    """The findings as message, the named instruction's class and its kernel line."""
    return {(str(e[0]), type(e[2]).__name__, getattr(e[2], "line", None), getattr(e[2], "_kernel_line", None))
            for e in entries}


def assert_plain_timing(make_kernel):
    """The program (text and findings) of a fresh kernel from make_kernel() is the one the plain rule gives,
    wherever the overlap check accepts that one. Where it refuses it (a stretch of overlapping instructions that
    runs into the issue of the fixed instruction after it), velmora's program may differ, with none of the
    overlap check's findings more than the plain one. Returns "same", "mended" (the refusal is gone), "refused alike"
    (both refused, velmora's findings among the plain program's) or "differs"."""
    ours, plain = make_kernel(), make_kernel()
    plain.pass_params = with_plain_timing(plain.pass_params)
    ours_found, plain_found = recording(ours), recording(plain)
    text, plain_text = text_of(ours), text_of(plain)
    if text == plain_text and findings(ours) == findings(plain):
        return "same"
    if isinstance(text, tuple) and isinstance(plain_text, tuple) and found(ours_found) <= found(plain_found):
        # Both refused: a report names the statement of the first finding, which differs where the room mends
        # the plain program's first one; what velmora's program is refused for, the plain one is too.
        return "refused alike"
    refused = overlap_findings(plain, plain_text)
    assert refused, "a program the overlap check accepts changed"
    left = overlap_findings(ours, text)
    assert len(left) <= len(refused)  # (a finding names its neighbours, whose filler may have changed)
    return "differs" if left or isinstance(text, tuple) else "mended"


def has_loop(items):
    return any(isinstance(x, IRNativeLoop) or has_loop(getattr(x, "ir_sub", None) or []) for x in items)


@pytest.mark.parametrize("first", range(0, 120, 40))
def test_generated_ir_lists_print_the_plain_rules_text(first):
    for seed in range(first, first + 40):
        assert not has_loop(random_ir_list(seed))
        assert_plain_timing(lambda: KernelDouble(random_ir_list(seed), pass_params=default_passes()))


@pytest.mark.parametrize("first", range(0, 160, 40))
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
def test_generated_kernels_without_hardware_loops_print_the_plain_rules_text(first, more):
    compared, outcomes = 0, collections.Counter()
    for seed in range(first, first + 40):
        make = lambda: kmod.Kernel.form_kernel(kernel_source(seed, more), (WAVES,))  # noqa: E731
        if has_loop(make().instruction_list):
            continue
        outcomes[assert_plain_timing(make)] += 1
        compared += 1
    assert compared > 20
    assert outcomes["differs"] == 0  # a kernel the plain rule's layout got refused compiles
