"""Builders of the ordered, grouped IR lists that the checkers receive, for the package's own classes and for
users' subclasses of them (which the checkers read through the Python protocol)."""
import numpy as np

from velmora.orvix import _ir

# Classes the checkers read; a "sub" flavour replaces each by a plain subclass.
_NAMES = ["IRNop", "IRDelay", "IRWait", "IRWaitTrig", "IRFrameRst", "IRCapture", "IRPlayImm", "IRPlaycImm",
          "IRFrame", "IREnvelope", "IRStop", "IRPlaceholder", "IRTimingPlaceholder", "IRWaitDDR", "IRTrigger",
          "IRPlayDDRImm", "IRArbWaveform", "IRJumpImmNormal", "IRFrameAdd"]


class Flavour:
    """Constructors of one flavour of IR classes: the module's own, or subclasses defined in Python."""

    def __init__(self, name, classes):
        self.name = name
        for key, cls in classes.items():
            setattr(self, key, cls)

    def __repr__(self):
        return self.name

    # ---- instructions as the rules leave them ----
    def nop(self):
        return self.IRNop()

    def nops(self, n):
        return [self.IRNop() for _ in range(n)]

    def delay(self, cycles):
        return self.IRDelay(cycles * 4e-9)

    def wait(self, cycles=1):
        return self.IRWait(cycles * 4e-9)

    def stop(self):
        return self.IRStop()

    def wtg(self, *sub):
        w = self.IRWaitTrig()
        w.ir_sub = list(sub)
        return w

    def label(self, *sub):
        t = self.IRTimingPlaceholder()
        t.ir_sub = list(sub)
        return t

    def envelope(self, values, samples=None):
        e = self.IREnvelope(np.asarray(values, dtype=float))
        n = len(values) if samples is None else samples
        e.envelope_slice = slice(0, n, 1)
        return e

    def play(self, samples=64, amp=1.0, cls=None):
        env = self.envelope(np.zeros(max(samples, 1)), samples)
        return (cls or self.IRPlayImm)(0, env, amp, 0, 0, 0)

    def capture(self, acq_width=1.28e-7):
        c = self.IRCapture([1e8], 1.28e-7, 0, 0, True, False, False, False)
        c.acq_width = acq_width  # the constructor refuses widths beyond the instrument's; the checker must not
        return c

    def frame(self, freq=1e9):
        return self.IRFrame(freq, 0.0, 0)

    def drst(self):
        return self.IRFrameRst()

    def ddr_play(self):
        return self.IRPlayDDRImm(self.IRArbWaveform("w", np.zeros(256)))


def _subclasses():
    made = {}
    for name in _NAMES:
        base = getattr(_ir, name)
        made[name] = type("User" + name, (base,), {"__module__": __name__})
    return made


OWN = Flavour("own", {name: getattr(_ir, name) for name in _NAMES})
SUB = Flavour("sub", _subclasses())


def entry_view(entries):
    """Entries as (message, previous, offending, next, class name, code), IR objects kept by identity."""
    return [(m, p, o, n, cls.__name__, code) for m, p, o, n, cls, code in entries]


DEFAULT_ORDER = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
                 "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


def run_checker_stage(kernel, ir_list, classes=None, ddr_route=False):
    """The pass runner's checker stage: one fresh checker per class, the list handed on, the entries collected and
    given to the kernel's `with_error` once. Returns the list that goes on to the optimisers."""
    from velmora.orvix import _checkers
    classes = classes if classes is not None else [getattr(_checkers, n) for n in DEFAULT_ORDER]
    collected = []
    current = ir_list
    for cls in classes:
        checker = cls()
        if ddr_route and type(checker).__name__ == "OverlapChecker":
            continue
        current, entries = checker.check_ir(current)
        collected.extend(entries)
    kernel.with_error(collected)
    return current
