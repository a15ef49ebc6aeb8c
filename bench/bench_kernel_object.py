"""The kernel object's own work for one decorated call, against a plain Python version of the same steps.

Run:  python bench/bench_kernel_object.py [calls]

Each call builds a kernel from a 12-line kernel function as the decorator does: the function's source as
inspect.getsource gives it, the dedent, the parse of the text, the kernel's state (tables, settings, pass
classes), then the compile's clear and second parse; the walk is left out (a kernel whose definition handler
only names it), so what is measured is the object's life around the walk. The plain Python version does the
same steps with inspect.getsource, str.replace and ast.parse.

Rows (best of five runs, in microseconds per call; ratio = plain Python / package):
- build:  building the kernel (source retrieval, dedent, parse, state); the package cuts the source block of a
          file text once instead of tokenizing it on every call;
- call:   a whole decorated call without the walk (build, clear, the second parse).
Both sides are first checked to give the same text.
"""
import ast
import inspect
import sys
import time

import velmora.orvix.kernel as kmod


def shots(gain: float = 0.5):  # the kernel function whose source both sides read
    e = 1
    r = 0
    wait_for_trigger = play = capture = loop = None
    if r == 1:
        play(e, gain * 0.5)
    for r in range(3):
        play(e, 0.25)
    capture(1e-6, 0, 1e-6)
    loop(3)
    return wait_for_trigger


class Named(kmod.Kernel):
    """A kernel whose walk only names it."""

    def visit_FunctionDef(self, node):
        self.name = node.name


class PlainKernel(ast.NodeVisitor):
    """The same object life written in Python."""

    def __init__(self, func=None, args=None, kwargs=None, src=None):
        text = src if src is not None else inspect.getsource(func)
        count = len(text) - len(text.lstrip(" "))
        source = text[count:].replace("\n" + " " * count, "\n") if count else text
        self.name = func.__name__
        self.parent = self
        self.func_args, self.func_kwargs = args, kwargs
        self.top_src, self.top_node = source, ast.parse(source)
        self.var_symbol, self.frame_symbol, self.frame_idx = {}, {}, 0
        self.envelope_symbol, self.register_symbol, self.register_idx = {}, {}, 0
        self.instruction_list, self.instr_target_map = [], {}
        self.compile_params = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                               "base_clock": 3.2e-8, "target_chnl_type": "da"}
        g = vars(kmod)
        self.pass_params = {
            "rules": [g[n] for n in ("EnvelopeRule", "PreConfigRule", "KernelRule", "WitiRule", "WtgAlign",
                                     "BranchRule", "PlayDDRRule", "TimingRule", "ReTagRule", "TrigWitiRule",
                                     "HalfPreTimingRule", "AddJumpRule", "AutoStopRule")],
            "checkers": [g[n] for n in ("OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker",
                                        "DrstChecker", "CapiChecker", "IRNumberChecker", "TwoCapiChecker",
                                        "EmptyWtgChecker")],
            "optimizers": [g[n] for n in ("JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer")],
            "translate": g["NormalTranslator"]}

    def clear(self):
        self.var_symbol, self.frame_symbol, self.frame_idx = {}, {}, 0
        self.envelope_symbol, self.register_symbol, self.register_idx = {}, {}, 0
        self.instruction_list = []

    def parse(self):
        self.clear()
        self.top_node = ast.parse(self.top_src)
        self.visit(self.top_node)
        return self.instruction_list

    def visit_Module(self, node):
        self.visit(node.body[0])

    def visit_FunctionDef(self, node):
        self.name = node.name


def best(fn, calls):
    out = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        out.append((time.perf_counter() - start) / calls * 1e6)
    return min(out)


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    assert Named(shots).top_src == PlainKernel(shots).top_src
    rows = [
        ("build", lambda: PlainKernel(shots), lambda: Named(shots)),
        ("call", lambda: PlainKernel(shots).parse(), Named.wrap(shots)),
    ]
    print("kernel object, %d calls per run (us per call, best of 5)" % calls)
    for name, plain, ours in rows:
        plain_t, ours_t = best(plain, calls), best(ours, calls)
        print("  %-6s plain Python %8.1f   package %8.1f   ratio %.2fx" % (name, plain_t, ours_t, plain_t / ours_t))


if __name__ == "__main__":
    main()
