"""Fixtures shared by every module's tests."""
import gc
import re

import pytest

import kernel_words
from doubles import KernelDouble, restored
from velmora.compiler import cmdforge
from velmora.orvix import kernel as kernel_module
from velmora.orvix._functions import KernelFunction

kernel_words.install()

ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")


def pytest_collection_modifyitems(items):
    """Test ids are the same in every process, so the suite runs spread over workers (pytest -n): an id
    made from an object's default repr carries its memory address and is refused here, in plain runs too."""
    unstable = [item.nodeid for item in items if ADDRESS.search(item.nodeid)]
    if unstable:
        raise pytest.UsageError("test ids that hold a memory address (give the parametrisation stable ids): "
                                + ", ".join(unstable[:5]))


@pytest.fixture
def kernel():
    """A fresh kernel double with a new kernel's compile settings."""
    return KernelDouble()


@pytest.fixture
def config():
    """The instrument settings table (`cmdforge.global_config`), restored after the test."""
    with restored(cmdforge.global_config) as table:
        yield table


@pytest.fixture
def collector_on():
    """The cyclic garbage collector on at the start of the test, and left as it was found afterwards."""
    was = gc.isenabled()
    gc.enable()
    yield
    if not was:
        gc.disable()


@pytest.fixture(autouse=True)
def _kernel_functions_left_as_found():
    """Kernel functions a test registers are taken out again after it: the registry and the
    kernel module's namespace are one per process, and other tests read them whole."""
    table = KernelFunction.all_func
    before = dict(table) if type(table) is dict else None
    yield
    table = KernelFunction.all_func
    if before is None or type(table) is not dict:
        return
    namespace = vars(kernel_module)
    for name in [name for name in table if name not in before]:
        entry = table.pop(name)
        if namespace.get(name) is entry:
            del namespace[name]


@pytest.fixture(autouse=True)
def _kernel_programs_assemble():
    """Every program a test compiles from a kernel assembles: a text the assembler refuses fails the test."""
    kernel_words.take_refusals()
    yield
    refusals = kernel_words.take_refusals()
    if refusals:
        pytest.fail("the assembler refused a program made from a kernel:\n" + "\n".join(refusals), pytrace=False)
