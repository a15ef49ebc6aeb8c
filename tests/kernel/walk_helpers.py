"""Compiling small kernels from source text for the tests of the compiler walk."""
import textwrap

import pytest

from velmora.orvix import kernel as kmod


def source_of(body, params=""):
    """The text of a kernel `k` with the given parameters and body (line 1 is the `def`)."""
    return f"def k({params}):\n" + textwrap.indent(textwrap.dedent(body).strip("\n") + "\n", "    ")


def kernel_of(body, params="", args=None, kwargs=None, cls=None):
    """A kernel parsed from the body, through `form_kernel` of `cls` (Kernel by default)."""
    return (cls or kmod.Kernel).form_kernel(source_of(body, params), args, kwargs)


def refusal(body, params="", cls=None, error=None):
    """The text of the kernel error that compiling the body raises."""
    with pytest.raises(error or kmod.KernelParseError) as info:
        kernel_of(body, params, cls=cls)
    return str(info.value)


def kinds(irs):
    """The class names of an IR list."""
    return [type(x).__name__ for x in irs]
