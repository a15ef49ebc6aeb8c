"""The kernel double of the function library's tests.

`KernelWalkDouble` has the members a kernel offers the library's hooks (the symbol tables, the frame and register
counters with the frame limit, `instruction_list`, `_raise_error` with `DefaultError`, `create_scope`, `visit`) and a
small walk of its own: expression statements of `ov` calls, `Reg`, `Int`, `Frame`, `Envelope` and `ArbWave`
declarations, `pass`, and `for`
and `if` statements whose iterator or test is an `ov` call, handed to the registry's hooks as the front end does.
"""
import ast
import copy

from doubles import KernelDouble
from velmora.orvix import _functions
from velmora.orvix._functions import KernelFunction
from velmora.orvix._ir import IRBase, IRMov


class KernelErrorDouble(Exception):
    """The error class the double reports with."""


class KernelWalkDouble(KernelDouble):
    max_frame = 16
    DefaultError = KernelErrorDouble

    def __init__(self, src=None, name="kern", **params):
        super().__init__(**params)
        self.name = name
        self.parent = self
        self.top_src = src
        self.top_node = ast.parse(src) if src is not None else None
        self.var_symbol = {}
        self.frame_symbol = {}
        self.frame_idx = 0
        self.envelope_symbol = {}
        self.register_symbol = {}
        self.register_idx = 0
        self.scopes_made = 0

    # ---- what the hooks use -------------------------------------------------------------
    def _raise_error(self, error_type, node, msg):
        segment = ast.get_source_segment(self.top_src, node) if self.top_src is not None else None
        raise error_type(f'in kernel {self.name}, line {node.lineno}, "{segment}":\n{msg}')

    def create_scope(self):
        self.scopes_made += 1
        scope = KernelWalkDouble.__new__(type(self))
        scope.__dict__.update({k: v for k, v in self.__dict__.items()})
        scope.parent = self
        scope.instruction_list = []
        scope.scopes_made = 0
        return scope

    # ---- a small walk ---------------------------------------------------------------------
    def parse(self):
        for stmt in self.top_node.body[0].body:
            self.visit(stmt)
        return self.instruction_list

    def visit(self, node):
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
            value = self.call_value(node.value)
            if isinstance(value, tuple):
                self.instruction_list.extend(value)
            elif isinstance(value, IRBase):
                self.instruction_list.append(value)
        elif isinstance(node, ast.AnnAssign):
            self.declare(node)
        elif isinstance(node, ast.For):
            value = self.call_value(node.iter)
            KernelFunction.get_func(node.iter.func.attr).for_call(self, copy.copy(node), value)
        elif isinstance(node, ast.If):
            value = self.call_value(node.test)
            KernelFunction.get_func(node.test.func.attr).if_call(self, copy.copy(node), value)
        elif not isinstance(node, ast.Pass):
            raise NotImplementedError(type(node).__name__)

    def declare(self, node):
        name, kind = node.target.id, node.annotation.attr
        if kind == "Reg":
            number = self.register_idx
            self.register_symbol[name] = number
            self.register_symbol["feedbackchnl_" + name] = number
            self.instruction_list.append(IRMov(number, self.call_value(node.value) if node.value else 1))
            self.register_idx = number + 1
        elif kind == "Int":
            self.register_symbol[name] = node.value.value
        elif kind == "Envelope":
            self.envelope_symbol[name] = value = self.call_value(node.value)
            self.instruction_list.append(value)
        elif kind == "ArbWave":
            value = self.call_value(node.value)
            self.instruction_list.append(value)
            self.var_symbol[name] = value
        elif kind == "Frame":
            frame = self.call_value(node.value)
            self.frame_symbol[name] = frame
            self.instruction_list.append(frame)
        else:
            raise NotImplementedError(kind)

    def call_value(self, call):
        if isinstance(call, ast.Constant):
            return call.value
        if isinstance(call.func, ast.Name):  # a plain call: evaluated with the kernel's variables only
            return eval(ast.unparse(call), vars(_functions), dict(self.var_symbol))
        name = call.func.attr
        call = copy.copy(call)
        call.func = ast.Name(name, ast.Load())
        if KernelFunction.has_func(name):
            KernelFunction.get_func(name).pre_call(self, call)
        local = {}
        for table in (self.var_symbol, self.envelope_symbol, self.frame_symbol, self.register_symbol):
            local.update(table)
        value = eval(ast.unparse(call), vars(_functions), local)
        if isinstance(value, IRBase):
            value.line = call.lineno
            value.kernel = self
        return value


def kernel_of(body, **params):
    """A walking kernel double for a kernel function whose body is `body` (lines of source, indented by the caller)."""
    src = "def kern():\n" + "".join("    " + line + "\n" for line in body.strip("\n").split("\n"))
    return KernelWalkDouble(src, **params)

