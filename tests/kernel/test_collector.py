"""The kernel and the cyclic garbage collector: the collector is paused across the walk (both parses of the
source included) and restored on every way out; a kernel, its syntax trees and its instructions (the package's
classes or a user's subclasses) are freed once nothing outside holds them."""
from __future__ import annotations

import ast
import gc
import weakref

import pytest

from kernel_support import Kernel, KernelParseError, SimulationKernel, kernel_module, source
from velmora.orvix import _ir
from velmora.orvix._stagerun import stagerun


class MyWait(_ir.IRWait):
    """A user's instruction class."""


class MyNopSim(_ir.IRNop, _ir.SimulationIR):
    """A user's class combining an instruction class with a category."""


def user_wait(t):
    """A function of the kernel module's namespace (as a user adds one): an instruction of a user's class."""
    return MyWait(t)


def user_nop():
    """An instruction of a user's class combining an instruction class with a category."""
    return MyNopSim()


def probe():
    """Records whether the collector runs while the walk evaluates a call of it."""
    SEEN.append(("evaluation", gc.isenabled()))
    return 0


def fail():
    raise ZeroDivisionError("from the user's code")


SEEN = []


@pytest.fixture(autouse=True)
def user_functions(monkeypatch):
    """The user's functions in the kernel module's namespace, where kernel source finds a bare name."""
    for fn in (user_wait, user_nop, probe, fail):
        monkeypatch.setattr(kernel_module, fn.__name__, fn, raising=False)
    SEEN.clear()


OWN = source("""
    def own(n: ov.Var):
        i: ov.Var = 0
        e: ov.Envelope = ov.ins_envelope(np.ones(64))
        ov.wait_for_trigger()
        ov.play_wave(e, 0.5)
        for i in n:
            ov.wait(1e-7)
        ov.capture(1.024e-6, 0, 1.024e-6)
""")

USERS = source("""
    def users(n: ov.Var):
        i: ov.Var = 0
        ov.wait_for_trigger()
        user_wait(1e-7)
        for i in n:
            user_nop()
            ov.wait(1e-7)
""")

KERNELS = {"the package's classes": (OWN, ([0, 1, 2],)), "a user's subclasses": (USERS, ([0, 1, 2],))}


def dropped_refs(k):
    """Weak references to a kernel, its syntax tree, the statements of that tree and its instructions."""
    refs = [weakref.ref(k), weakref.ref(k.top_node)]
    refs += [weakref.ref(n) for n in ast.walk(k.top_node) if isinstance(n, ast.stmt)]
    refs += [weakref.ref(ins) for ins in k.instruction_list]
    return refs


def assert_freed(refs):
    gc.collect()
    assert [r for r in refs if r() is not None] == []


@pytest.mark.parametrize("text, args", KERNELS.values(), ids=KERNELS.keys())
@pytest.mark.parametrize("cls", [Kernel, SimulationKernel])
def test_a_parsed_kernel_is_freed_once_dropped(cls, text, args):
    k = cls.form_kernel(text, args)
    assert k.instruction_list and all(ins.kernel is k for ins in k.instruction_list if isinstance(ins, MyWait))
    refs = dropped_refs(k)
    del k
    assert_freed(refs)


@pytest.mark.parametrize("text, args", KERNELS.values(), ids=KERNELS.keys())
def test_a_kernel_run_through_the_passes_is_freed_once_dropped(text, args):
    k = Kernel.form_kernel(text, args)
    data, program = stagerun(k)
    assert program
    refs = dropped_refs(k)
    del k, data, program
    assert_freed(refs)


def test_a_kernel_parsed_again_frees_its_earlier_tree_and_instructions():
    k = Kernel.form_kernel(USERS, ([0, 1],))
    refs = dropped_refs(k)[1:]
    k.parse()
    assert_freed(refs)


def test_the_decorator_s_kernels_are_freed_with_their_ir_lists():
    def decorated():
        ov.wait_for_trigger()  # noqa: F821 - kernel source, never run as Python
        user_wait(2e-7)

    ir_list = kernel_module.kernel(decorated)()
    refs = [weakref.ref(ir_list[0].kernel)] + [weakref.ref(ins) for ins in ir_list]
    del ir_list
    assert_freed(refs)


class Watched(Kernel):
    """A kernel that records whether the collector runs at each of its overridable steps."""

    def _remove_tabs(self, text):
        SEEN.append(("_remove_tabs", gc.isenabled()))
        return super()._remove_tabs(text)

    def clear(self):
        SEEN.append(("clear", gc.isenabled()))
        super().clear()

    def visit(self, node):
        if isinstance(node, ast.Module):
            SEEN.append(("visit", gc.isenabled()))
        return super().visit(node)


PROBED = "def probed():\n    probe()\n"
FAILS = "def fails():\n    fail()\n"


@pytest.mark.usefixtures("collector_on")
@pytest.mark.parametrize("run", [
    lambda: Watched.form_kernel(PROBED),
    lambda: Watched(src=PROBED).parse(),
    lambda: Watched(src=PROBED)(),
], ids=["form_kernel", "construction and parse", "call"])
def test_the_walk_runs_with_the_collector_paused(run):
    run()
    assert SEEN == [(step, False) for step in ("_remove_tabs", "clear", "visit", "evaluation")]
    assert gc.isenabled()


def test_the_decorator_s_walk_and_analysis_run_with_the_collector_paused(collector_on):
    def decorated():
        probe()

    kernel_module.kernel(decorated)()
    assert SEEN == [("evaluation", False)] and gc.isenabled()


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
@pytest.mark.parametrize("run, error", [
    (lambda: Kernel.form_kernel("def broken(:\n"), SyntaxError),
    (lambda: Kernel(src="def broken(:\n"), SyntaxError),
    (lambda: Kernel.form_kernel("def k():\n    x = 1\n"), KernelParseError),
    (lambda: Kernel.form_kernel(FAILS), KernelParseError),
    (lambda: Kernel(src=FAILS)(), KernelParseError),
    (lambda: SimulationKernel.form_kernel(FAILS), KernelParseError),
], ids=["form_kernel, bad syntax", "construction, bad syntax", "refused statement", "user's error",
        "call, user's error", "simulating kernel, user's error"])
def test_the_collector_is_restored_when_the_walk_fails(collector_on, enabled, run, error):
    if not enabled:
        gc.disable()
    with pytest.raises(error):
        run()
    assert gc.isenabled() is enabled


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
def test_the_collector_is_left_as_it_was_after_a_walk(collector_on, enabled):
    if not enabled:
        gc.disable()
    Kernel.form_kernel(OWN, ([0, 1],))
    assert gc.isenabled() is enabled
