"""Doubles of the kernel front end's tests: a kernel that records its declarations, a simulator double."""
import ast
import textwrap

import pytest

kernel_module = pytest.importorskip("velmora.orvix.kernel")

Kernel = kernel_module.Kernel
SimulationKernel = kernel_module.SimulationKernel
ScopeKernel = kernel_module.ScopeKernel
KernelParseError = kernel_module.KernelParseError


def source(text):
    """Kernel source written indented in a test, without its common indentation."""
    return textwrap.dedent(text).lstrip("\n")


class BindingKernel(Kernel):
    """A kernel whose declarations are recorded instead of compiled.

    `declared` lists (type name, value, node, name) per `_set_variable_symbol` call; the type name is the annotation's
    plain name (an unannotated parameter is refused as the kernel refuses it); a constant default yields its value.
    """

    def clear(self):
        super().clear()
        self.declared = []

    def _get_annotation_type(self, node):
        ann = node.annotation
        if isinstance(ann, ast.Name):
            return ann.id
        self._raise_error(KernelParseError, node, "Unallowed variable declaration")

    def _set_variable_symbol(self, _type, ins, node, sym):
        self.declared.append((_type, ins, node, sym))
        self.var_symbol[sym] = ins

    def visit_Constant(self, node):
        return node.value

    def bound(self):
        """name -> value of the declared parameters."""
        return {sym: value for _t, value, _n, sym in self.declared}


class FakeSimulator:
    """A timing simulator double: records its kernel, resets and analyses."""

    made = []

    def __init__(self, kernel, **kwargs):
        self.kernel = kernel
        self.calls = []
        self.analysed = None
        FakeSimulator.made.append(self)

    def reset(self):
        self.calls.append("reset")
        self.analysed = None

    def analyze(self):
        self.calls.append("analyze")
        self.analysed = list(self.kernel.instruction_list)
