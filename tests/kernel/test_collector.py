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


def left_unreachable(roots):
    """The objects of the young generation that neither the list `roots` nor its items reach (the collector is
    paused)."""
    young = gc.get_objects(0)
    by_id = dict(zip(map(id, young), young))
    seen = set(map(id, roots))
    seen.add(id(roots))
    stack = list(roots)
    while stack:
        o = stack.pop()
        refs = gc.get_referents(o)
        if getattr(type(o), "__dictoffset__", 0):
            # an instance's own dict and its values, which interpreters may keep in the object without a dict
            refs += [o.__dict__, *o.__dict__.values()]
        for r in refs:
            if id(r) in by_id and id(r) not in seen:
                seen.add(id(r))
                stack.append(r)
    for i in seen:
        by_id.pop(i, None)
    return sorted(type(o).__name__ for o in by_id.values())


def road(cls, text, args):
    """A kernel walked, run through the passes and assembled: what a caller holds afterwards."""
    from velmora.compiler.assembler import Abi
    k = cls.form_kernel(text, args)
    data, program = stagerun(k)
    return [k, data, program, Abi.compile(program)]


COMPILES = {
    "form_kernel": lambda text, args: [Kernel.form_kernel(text, args)],
    "simulating kernel": lambda text, args: [SimulationKernel.form_kernel(text, args)],
    "construction and parse": lambda text, args: [Kernel(src=text, args=args)] * 2,
    "kernel to words": lambda text, args: road(Kernel, text, args),
}


@pytest.mark.usefixtures("collector_on")
@pytest.mark.parametrize("text, args", KERNELS.values(), ids=KERNELS.keys())
@pytest.mark.parametrize("compile_", COMPILES.values(), ids=COMPILES.keys())
def test_a_compile_leaves_the_collector_only_what_its_caller_holds(compile_, text, args):
    """Everything a compile made that the collector still tracks is reachable from what the caller holds: the
    kernel (its syntax tree and instructions), the passes' results and the words. The walk's own objects (scopes,
    the construction's tree once parsed again, evaluation keys) are freed as they go, leaving no garbage that the
    next collection would have to find."""
    # The first compile in a process fills the caches kept for later ones: the texts of expressions among them,
    # printed once (the printer leaves garbage of its own). Twice, as a full cache is emptied before it takes more.
    compile_(text, args)
    compile_(text, args)
    gc.collect()
    gc.disable()
    held = compile_(text, args)
    if held[0] is held[-1]:  # a kernel built, then parsed
        held[0].parse()
    assert left_unreachable(held) == []
